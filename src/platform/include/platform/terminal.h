#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbinet::platform {

// True when standard output is an interactive terminal (progress can be redrawn in place).
bool stdout_is_terminal();

// One line of standard input without its line end, not echoed when standard input is a
// terminal (where `prompt` is shown on standard error first); nothing at the end of the input.
std::optional<std::string> read_secret_line(std::string_view prompt);

}  // namespace orbinet::platform
