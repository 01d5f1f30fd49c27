// The installer's command line, read once at start-up and handed to the parts that need it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "install/install_command.h"

namespace orbinet::app {

struct CommandLine {
  bool help = false;
  bool version = false;
  bool silent = false;
  bool debug = false;
  bool automation = false;       // lets a WebDriver session drive the window (page tests)
  bool allow_downgrade = false;  // an administrator installs an older release on purpose
  bool repair = false;           // everything installed again, even what is unchanged
  bool uninstall = false;        // the product removed, the log and the versions record kept
  std::optional<std::string> feed_url;
  // Silent mode: the proxy of every request of the run, and the user it answers with (the
  // password comes from standard input, never from the command line).
  std::optional<std::string> proxy;
  std::optional<std::string> proxy_user;
  // Developer options for tests: shorter waits and local servers.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> quit_delay;
  std::optional<std::string> config_origin;
  std::optional<std::string> report_origin;
};

// `args` as main received them, the program path first. Options not listed here are left
// alone (a desktop may add its own); a listed option with a bad value fails with a message
// that names it. The developer options are read when the build has them
// (`build::kDeveloperOptions`, or `developer_options`) and refused otherwise.
Result<CommandLine> parse_command_line(const std::vector<std::string>& args);
Result<CommandLine> parse_command_line(const std::vector<std::string>& args,
                                       bool developer_options);

// The product's install settings, from the build settings of this installer.
install::InstallSettings product_install_settings();
// The product's install settings with the command line's overrides applied.
install::InstallSettings install_settings(const CommandLine& line);

}  // namespace orbinet::app
