// Making an installed application findable and removable the way the desktop expects: on Linux
// a menu entry (freedesktop.org desktop entry) with the application's icon and an uninstall
// action. macOS finds bundles in /Applications by itself, so there it does nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orbinet::platform {

struct DesktopApp {
  std::string app_id;  // the entry's file name; a reverse-domain name
  std::string name;    // shown in the menu
  std::filesystem::path bundle;
  std::string fallback_icon;  // PNG bytes, for a bundle without an icon of its own (.DirIcon)
  std::filesystem::path uninstaller;  // a program that removes the product with --uninstall
};

// The files the menu entry of `app_id` consists of, whether they exist or not.
Result<std::vector<std::filesystem::path>> desktop_files(std::string_view app_id);

// Writes the menu entry and its icon (each replaced at once), and returns them.
Result<std::vector<std::filesystem::path>> add_to_desktop(const DesktopApp& app);

}  // namespace orbinet::platform
