#include <iostream>
#include <string>
#include <vector>

#include "app/logging_setup.h"
#include "core/log.h"
#include "core/process_args.h"
#include "orbinet/build_settings.h"

int main(int argc, char** argv) {
  orbinet::set_process_args(std::vector<std::string>(argv, argv + argc));
  if (auto logging = orbinet::setup_logging(); !logging) {
    std::cerr << orbinet::build::kInstallerName << ": cannot start: " << logging.error().message
              << '\n';
    return 1;
  }
  orbinet::logger(orbinet::target::kMain)
      .debug("start {} {}", orbinet::build::kInstallerName, orbinet::build::kVersion);
  std::cerr << orbinet::build::kInstallerName
            << ": the window and the install pipeline are not ready yet\n";
  orbinet::shutdown_logging();
  return 1;
}
