// Opening an installed application the way the desktop would.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace orbinet::platform {

// Starts the application at `bundle`, with the system's opener `opener` (HelperPrograms::open)
// where the bundle cannot start itself, and returns once the opener is done (the application
// itself keeps running on its own). Fails only when the opener cannot be run; its exit status is
// not looked at.
Result<void> open_app(const std::filesystem::path& opener, const std::filesystem::path& bundle);

}  // namespace orbinet::platform
