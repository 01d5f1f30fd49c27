// Directories derived from the user's home, and making sure one exists.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace orbinet::util {

// The application data directory joined with `name`; nothing is created.
Result<std::filesystem::path> get_appdata_dir(std::string_view name);

// Whether any entry is at `path`, a dangling symbolic link included (it is not followed).
bool entry_exists(const std::filesystem::path& path);

// Returns `path` once something exists there, creating missing directories (mode 0777 before
// the umask). An existing entry of any kind counts, even a regular file.
Result<std::filesystem::path> make_dir_exist(const std::filesystem::path& path);

// A real directory at `path` (its parent must exist): anything else there, a link above all,
// is removed first, so that nothing written inside can land elsewhere.
Result<std::filesystem::path> make_real_dir(const std::filesystem::path& path);

// An empty real directory at `path`, made anew: whatever an interrupted run left there goes.
Result<std::filesystem::path> make_empty_dir(const std::filesystem::path& path);

// The log file of the installer of product `name` with application id `app_id`:
// <log dir of "<app_id>.installer">/<name> Installer.log
Result<std::filesystem::path> log_file_path(std::string_view app_id, std::string_view name);

}  // namespace orbinet::util
