// Every place one product's install writes to, derived once from the product's name and id.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "install/app_info.h"

namespace orbinet::install {

// Where the application bundle of product `name` is placed: "<applications dir>/<name>.app".
Result<std::filesystem::path> application_bundle(const std::string& name);

struct InstallPaths {
  std::filesystem::path data_dir;       // <application data>/<name>
  std::filesystem::path component_dir;  // <data_dir>/<app id>
  std::filesystem::path cache_dir;      // <data_dir>/installer-cache
  std::filesystem::path manifest;       // <data_dir>/componments.json
  std::filesystem::path bundle;         // <applications>/<name>.app

  static Result<InstallPaths> of(const AppInfo& info);

  // Where an update writes down its swap while it makes it (swap.h: lines of steps).
  [[nodiscard]] std::filesystem::path journal() const { return data_dir / ".orbinet-swap-journal"; }
  // Where earlier installers wrote the same journal: a killed run of one is still settled.
  [[nodiscard]] std::filesystem::path legacy_journal() const {
    return data_dir / ".orbinet-swap.json";
  }
  // Where the versions installed and offered are kept (release_record.h).
  [[nodiscard]] std::filesystem::path release_record() const {
    return data_dir / "installer-versions.json";
  }
  // What each component and the bundle placed, file by file (file_record.h).
  [[nodiscard]] std::filesystem::path file_record() const;
  [[nodiscard]] std::filesystem::path file_record_staging() const;
  // Where the components, the bundle and the manifest are made before they take their places.
  [[nodiscard]] std::filesystem::path component_staging() const;
  [[nodiscard]] std::filesystem::path bundle_staging() const;
  [[nodiscard]] std::filesystem::path manifest_staging() const;

  // Whether a swap journal may touch `path`: the bundle, the manifest, a component's entry, or
  // something inside one of their staging places.
  [[nodiscard]] bool owns(const std::filesystem::path& path) const;
};

}  // namespace orbinet::install
