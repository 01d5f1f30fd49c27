// Opening an installed application the way the desktop would.
#pragma once

#include <filesystem>

namespace orbinet::platform {

// Starts the application at `bundle` and returns once the system's opener is done (the
// application itself keeps running on its own). Failures are the caller's to ignore, so none
// are reported.
void open_app(const std::filesystem::path& bundle);

}  // namespace orbinet::platform
