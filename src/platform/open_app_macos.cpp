#include "platform/open_app.h"
#include "platform/process.h"

namespace orbinet::platform {

Result<void> open_app(const std::filesystem::path& opener, const std::filesystem::path& bundle) {
  // What the opener says of the bundle is the desktop's business; only one that cannot be run
  // is ours to tell.
  const auto ran = run_and_wait(opener, {bundle.string()});
  if (!ran) return ran.error();
  return {};
}

}  // namespace orbinet::platform
