// Unpacking an archive with the 7z tool that ships beside the installer.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace orbinet::util {

// Recognises a 7z or zip archive by its first four bytes and unpacks it into `destination`.
Result<void> extract_with_progress(std::string_view archive, std::string_view destination);

// Runs "7z x -y <archive> -o<destination>" with the tool beside the running executable (or in
// `tool_dir`). Exit code 1 (warnings) still counts as success; 2 and above is a failure.
Result<void> extract_7z_with_progress(std::string_view archive, std::string_view destination);
Result<void> extract_7z_with_progress(std::string_view archive, std::string_view destination,
                                      const std::filesystem::path& tool_dir);

}  // namespace orbinet::util
