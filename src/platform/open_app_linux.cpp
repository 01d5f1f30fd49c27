#include <sys/stat.h>
#include <unistd.h>

#include "platform/open_app.h"
#include "platform/process.h"

namespace orbinet::platform {

// An AppImage-style bundle starts through its AppRun; anything else goes to the desktop.
Result<void> open_app(const std::filesystem::path& opener, const std::filesystem::path& bundle) {
  const auto app_run = bundle / "AppRun";
  struct stat st {};
  if (::stat(app_run.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::access(app_run.c_str(), X_OK) == 0 && start_detached(app_run, {})) {
    return {};
  }
  // What the opener says of the bundle is the desktop's business; only one that cannot be run
  // is ours to tell.
  const auto ran = run_and_wait(opener, {bundle.string()});
  if (!ran) return ran.error();
  return {};
}

}  // namespace orbinet::platform
