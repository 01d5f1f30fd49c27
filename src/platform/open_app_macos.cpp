/*
 * Hands the bundle to the `open` command and ignores its outcome.
 */
#include "platform/open_app.h"
#include "platform/process.h"

namespace orbinet::platform {

void open_app(const std::filesystem::path& bundle) {
  (void)run_and_wait("open", {bundle.string()});
}

}  // namespace orbinet::platform
