// The places where an update is made before anything of the earlier install is touched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "install/install_paths.h"
#include "install/staging_space.h"

namespace orbinet::install {

// Where components unpack before they take their places: inside the component directory, so
// that moving them there is a rename.
inline constexpr std::string_view kStagingFolder = ".orbinet-staging";

// The staging places of one install. Its owner removes them, whichever way the install ends:
// a destructor runs on whichever thread unwinds, so it never does (finding them left is a bug).
class Staging {
 public:
  explicit Staging(const InstallPaths& paths) : paths_(paths) {}
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Removes whatever is left in the staging places. Blocks: run it on the blocking pool.
  void remove();

 private:
  const InstallPaths& paths_;
  bool removed_ = false;
};

// Removes a downloaded archive, logging `what` at debug level, and then the folder the download
// gave it, once that is empty.
void remove_download(const std::filesystem::path& archive, std::string_view what);

// Unpacks the application archive into its staging place beside the bundle's, its room booked
// in `space` first; the archive must hold exactly the bundle at its top level, since anything
// else could land beside other applications. Returns where the new bundle is. Blocks while 7z
// runs.
Result<std::filesystem::path> stage_application(const std::string& archive,
                                                const InstallPaths& paths, UnpackSpace& space);

}  // namespace orbinet::install
