#include "install/install_lock.h"

#include "platform/files.h"
#include "util/dirs.h"

namespace orbinet::install {

Result<std::optional<UniqueFd>> take_install_lock(const InstallPaths& paths) {
  // Without its data folder nothing of the product is there to guard; the install fails when it
  // makes the folder, with the reason.
  if (!util::make_dir_exist(paths.data_dir)) return std::optional<UniqueFd>();
  auto lock = platform::try_lock_folder(paths.data_dir);
  if (!lock) return lock.error().prefixed("cannot lock " + paths.data_dir.string() + ": ");
  if (!*lock) {
    return make_error(ErrorKind::kBusy,
                      "another installer is installing this application right now; wait until "
                      "it has finished, then try again");
  }
  return std::move(*lock);
}

}  // namespace orbinet::install
