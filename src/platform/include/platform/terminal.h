#pragma once

namespace orbinet::platform {

// True when standard output is an interactive terminal (progress can be redrawn in place).
bool stdout_is_terminal();

}  // namespace orbinet::platform
