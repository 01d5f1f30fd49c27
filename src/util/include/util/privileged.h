// Running one command as the administrator, after the system's own password dialog.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orbinet::util {

// `word` quoted for /bin/sh so that it arrives as exactly one argument, unchanged.
std::string shell_quote(std::string_view word);

// Runs `program` (an absolute path) with `args` as the administrator, after the password prompt
// of `elevate` (platform::HelperPrograms::elevate). The program's standard output on success;
// its standard error as the error text otherwise (a cancelled dialog included).
Result<std::string> execute_command_with_gui_sudo(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& elevate);

}  // namespace orbinet::util
