/*
 * Looks up the log file's path first, so a failure there returns before configure_logging is
 * reached; an error from configure_logging itself passes to the caller unchanged.
 */
#include "app/logging_setup.h"

#include "core/build_settings.h"
#include "core/log.h"
#include "util/dirs.h"

namespace orbinet::app {

Result<void> setup_logging(bool to_stdout, bool debug) {
  auto file = util::log_file_path(build::kAppId, build::kProductName);
  if (!file) return make_error("cannot find the log directory: " + file.error().message);
  return configure_logging(LogSettings{
      .level = debug ? spdlog::level::debug : spdlog::level::info,
      .file = std::move(*file),
      .to_stdout = to_stdout,
  });
}

}  // namespace orbinet::app
