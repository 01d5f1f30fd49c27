// A copy of the installer somewhere else, as a user may unpack it.
#pragma once

#include <filesystem>

namespace orbinet::testing {

// Copies the launcher, the program behind it and its proxy helper into `dir`; returns the
// launcher's path.
inline std::filesystem::path copy_installer(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  const fs::path engine = ORBINET_INSTALLER_ENGINE;
  fs::copy_file(engine, dir / engine.filename());
  fs::copy_file(ORBINET_INSTALLER, dir / "orbinet-installer");
  fs::copy_file(engine.parent_path() / "orbinet-proxy-helper", dir / "orbinet-proxy-helper");
  return dir / "orbinet-installer";
}

}  // namespace orbinet::testing
