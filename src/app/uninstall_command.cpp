/*
 * Uninstalls the product named by the built-in configuration and lists each removed place on
 * standard output. An unreadable configuration or failed removal goes to standard error with
 * status 1.
 */
#include "app/uninstall_command.h"

#include <iostream>

#include "app/product_config.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "install/desktop.h"
#include "util/dirs.h"

namespace orbinet::app {

int run_uninstall() {
  const std::string installer(build::kInstallerName);
  auto info = product_app_info(build::kProductConfig);
  if (!info) {
    std::cerr << installer << ": " << info.error().message << '\n';
    return 1;
  }
  const auto removed = install::uninstall(*info);
  if (!removed) {
    std::cerr << installer << ": uninstall failed: " << printable(removed.error().message) << '\n';
    return 1;
  }
  for (const auto& place : *removed)
    std::cout << "removed " << printable(place.string()) << '\n';
  // Nothing removed is no failure: the line says "was not installed" and the status is still 0.
  std::cout << info->name << (removed->empty() ? " was not installed" : " is uninstalled");
  if (const auto log = util::log_file_path(info->app_id, info->name)) {
    std::cout << "; its log stays in " << printable(log->string());
  }
  std::cout << '\n';
  return 0;
}

}  // namespace orbinet::app
