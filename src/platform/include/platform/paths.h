// Where the operating system wants our files. One implementation file per OS.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orbinet::platform {

// $HOME when set and absolute, else the password database's entry for this user.
Result<std::filesystem::path> home_dir();

// The per-user application data directory (macOS: ~/Library/Application Support).
Result<std::filesystem::path> app_data_dir();

// The directory holding the log of the program with this bundle identifier
// (macOS: ~/Library/Logs/<bundle id>).
Result<std::filesystem::path> log_dir(std::string_view bundle_id);

// A folder where the window's web engine keeps a program's data unless told otherwise, and the
// entries it makes in it.
struct WebDataFolder {
  std::filesystem::path folder;
  std::vector<std::string_view> entries;
};
// Those of `program` (the name it was started by). The installer's windows keep nothing now, but
// earlier versions did: on Linux WebKitGTK's $XDG_DATA_HOME/<program> and
// $XDG_CACHE_HOME/<program>. None on macOS.
Result<std::vector<WebDataFolder>> default_web_data(std::string_view program);

}  // namespace orbinet::platform

namespace orbinet::platform {

// Where application bundles are installed (macOS: /Applications; Linux: ~/Applications).
Result<std::filesystem::path> applications_dir();

// The system's programs the installer runs, by their absolute paths (never found on PATH, where
// a program of the same name placed earlier would run instead); tests point them at stand-ins.
struct HelperPrograms {
  // Asks for the administrator's password: pkexec on Linux, osascript on macOS.
  std::filesystem::path elevate;
  // Opens a bundle that has no AppRun of its own: xdg-open on Linux, open on macOS.
  std::filesystem::path open;
};

// Where this system keeps them.
HelperPrograms default_helper_programs();

}  // namespace orbinet::platform
