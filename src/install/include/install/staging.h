// The places where an update is made before anything of the earlier install is touched.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "install/install_paths.h"
#include "install/staging_space.h"

namespace orbinet {

// The staging places of one install, removed by remove() or, at the latest, on destruction.
class Staging {
 public:
  explicit Staging(const InstallPaths& paths) : paths_(paths) {}
  ~Staging() { remove(); }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Removes whatever is left in the staging places. Blocks: run it on the blocking pool.
  void remove();

 private:
  const InstallPaths& paths_;
};

// Unpacks the application archive into its staging place beside the bundle's, its room booked
// in `space` first; the archive must hold exactly the bundle at its top level, since anything
// else could land beside other applications. Returns where the new bundle is. Blocks while 7z
// runs.
Result<std::filesystem::path> stage_application(const std::string& archive,
                                                const InstallPaths& paths, UnpackSpace& space);

}  // namespace orbinet
