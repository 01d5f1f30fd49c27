// Running an outside program and waiting for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace orbinet::platform {

// The directory of the running executable.
Result<std::filesystem::path> executable_dir();

// Runs `program` with `args` (no shell), standard input from /dev/null and its output discarded,
// and waits for it. The exit code, or nothing when a signal ended it. While it runs it is one of
// the children that quitting ends.
Result<std::optional<int>> run_and_wait(const std::filesystem::path& program,
                                        const std::vector<std::string>& args);

}  // namespace orbinet::platform
