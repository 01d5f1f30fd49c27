/*
 * Works out where a Linux user's files belong, from the XDG variables or else from paths under
 * home_dir. Data, log and web-data lookups share xdg_dir, so home is asked for only when a
 * variable is unusable, and its error then goes back to the caller. No folder is created or
 * checked here.
 */
#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace orbinet::platform {
namespace {

// The XDG base directory rules: a set, absolute variable wins, else a path under home.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  // An empty or relative value fails the '/' test and counts as unset: XDG_DATA_HOME=data still
  // gives .local/share under home.
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') {
    return std::filesystem::path(v);
  }
  auto home = home_dir();
  if (!home) return home.error();
  return *home / fallback;
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> log_dir(std::string_view bundle_id) {
  auto base = xdg_dir("XDG_STATE_HOME", ".local/state");
  if (!base) return base.error();
  return *base / std::string(bundle_id);
}

Result<std::vector<WebDataFolder>> default_web_data(std::string_view program) {
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return data.error();
  auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
  // Both bases must resolve before the list is built, so half a list is never returned.
  if (!cache) return cache.error();
  // WebKitGTK 2.40 to 2.50, its website data manager's defaults.
  return std::vector<WebDataFolder>{
      {*data / std::string(program),
       {"localstorage", "databases", "storage", "hsts-storage.sqlite", "hsts-storage.sqlite-shm",
        "hsts-storage.sqlite-wal", "mediakeys", "deviceidhashsalts", "itp", "serviceworkers"}},
      {*cache / std::string(program), {"WebKitCache", "CacheStorage", "applications"}}};
}

}  // namespace orbinet::platform

namespace orbinet::platform {

Result<std::filesystem::path> applications_dir() {
  // No XDG variable is consulted here, so without a home there is no answer.
  auto home = home_dir();
  if (!home) return home.error();
  return *home / "Applications";
}

HelperPrograms default_helper_programs() {
  return {.elevate = "/usr/bin/pkexec", .open = "/usr/bin/xdg-open"};
}

}  // namespace orbinet::platform
