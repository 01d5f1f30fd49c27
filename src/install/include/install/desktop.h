// The installed product in the desktop's menu, and its removal.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "install/app_info.h"
#include "install/install_paths.h"

namespace orbinet::install {

// Where the copy of the installer that the menu's uninstall action runs is kept: the downloaded
// installer may be long gone by then.
std::filesystem::path kept_uninstaller(const InstallPaths& paths,
                                       const std::filesystem::path& program);

// After an install: keeps a copy of `program` (when given) for the uninstall action and writes
// the menu entry with the bundle's icon, else `icon` (PNG bytes; none: no icon). Failures are
// logged: the application is installed all the same. Blocks.
void add_menu_entry(const InstallPaths& paths, const AppInfo& info,
                    const std::optional<std::filesystem::path>& program, std::string_view icon);

// Removes the bundle, the components, the manifests, the download cache, the menu entry and
// its icon, the kept installer, and what the web engine kept for earlier versions' windows;
// keeps the log and the record of the versions installed and offered. Takes the install lock.
// Returns what it removed. Blocks.
Result<std::vector<std::filesystem::path>> uninstall(const AppInfo& info);

}  // namespace orbinet::install
