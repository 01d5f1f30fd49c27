/*
 * Gives the macOS locations: data and logs are built on home_dir, whose error is passed on, while
 * the applications folder and the helper programs are constants that need no home.
 */
#include <string>

#include "platform/paths.h"

namespace orbinet::platform {

Result<std::filesystem::path> app_data_dir() {
  auto home = home_dir();
  if (!home) return home.error();
  return *home / "Library" / "Application Support";
}

Result<std::filesystem::path> log_dir(std::string_view bundle_id) {
  auto home = home_dir();
  if (!home) return home.error();
  return *home / "Library" / "Logs" / std::string(bundle_id);
}

// The empty list is a success, distinct from the error the Result could carry.
Result<std::vector<WebDataFolder>> default_web_data(std::string_view /*program*/) {
  return std::vector<WebDataFolder>{};
}

}  // namespace orbinet::platform

namespace orbinet::platform {

Result<std::filesystem::path> applications_dir() {
  return std::filesystem::path("/Applications");
}

HelperPrograms default_helper_programs() {
  return {.elevate = "/usr/bin/osascript", .open = "/usr/bin/open"};
}

}  // namespace orbinet::platform
