/*
 * Builds paths below the platform's directories and makes directories exist under three policies.
 * make_dir_exist accepts whatever is already there, make_real_dir keeps only a true directory and
 * replaces anything else, and make_empty_dir discards old contents as well.
 */
#include "util/dirs.h"

#include <string>
#include <system_error>

#include "platform/paths.h"

namespace orbinet::util {

Result<std::filesystem::path> get_appdata_dir(std::string_view name) {
  auto base = platform::app_data_dir();
  if (!base) return make_error("Could not find app data directory");
  return *base / std::string(name);
}

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // A status that cannot be read, for instance for lack of permission, also counts as no entry,
  // because the error code is dropped.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

Result<std::filesystem::path> make_dir_exist(const std::filesystem::path& path) {
  // A dangling link is an entry too, and must not be created through.
  if (entry_exists(path)) return path;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return make_error(ec);
  return path;
}

Result<std::filesystem::path> make_real_dir(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (status.type() == std::filesystem::file_type::directory) return path;
  ec.clear();  // a missing entry is no error here
  // remove_all does not follow a link: the link itself goes and its target stays untouched.
  // Creation is tried only if the removal succeeded, so a removal error is the one reported.
  if (std::filesystem::exists(status)) std::filesystem::remove_all(path, ec);
  if (!ec) std::filesystem::create_directory(path, ec);
  if (ec) return make_error(ec);
  return path;
}

Result<std::filesystem::path> make_empty_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  std::filesystem::create_directories(path, ec);
  if (ec) return make_error(ec);
  return path;
}

Result<std::filesystem::path> log_file_path(std::string_view app_id, std::string_view name) {
  auto dir = platform::log_dir(std::string(app_id) + ".installer");
  if (!dir) return dir.error();
  return *dir / (std::string(name) + " Installer.log");
}

}  // namespace orbinet::util
