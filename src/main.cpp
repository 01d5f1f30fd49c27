// Start-up: arguments, log, single instance, then either the window and its event loop or,
// with --silent, an install without windows. The window shell is a module loaded only for the
// window: silent mode, --help and --version never map GTK or WebKit.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/instance_name.h"
#include "app/logging_setup.h"
#include "app/proxy_setup.h"
#include "app/silent_install.h"
#include "app/uninstall_command.h"
#include "app/usage.h"
#include "core/build_settings.h"
#include "core/log.h"
#include "core/redact.h"
#include "core/text.h"
#include "net/client_factory.h"
#include "platform/children.h"
#include "platform/single_instance.h"
#include "shell/page_files.h"
#include "shell/window_loader.h"

namespace {

using orbinet::build::kInstallerName;

// The running installer's note about a repeated launch: name, arguments, working directory.
void on_other_launch(const std::vector<std::string>& args, const std::string& cwd) {
  std::cout << orbinet::printable(orbinet::redact_addresses_in(
                   fmt::format("{}, {}, {}", kInstallerName, args, cwd)))
            << '\n'
            << std::flush;
}

// The install's settings, with the product's icon for its menu entry from the page compiled in.
orbinet::install::InstallSettings settings_with_icon(const orbinet::app::CommandLine& line) {
  auto settings = orbinet::app::install_settings(line);
  const auto icon =
      orbinet::shell::find_page_file(orbinet::shell::page_files(), "icons/icon-256.png");
  if (icon) settings.pipeline.menu_icon = *icon;
  return settings;
}

int fail(const std::string& why) {
  std::cerr << kInstallerName << ": cannot start: " << orbinet::redact_addresses_in(why) << '\n';
  orbinet::shutdown_logging();
  return 1;
}

int run_window(orbinet::runtime::Runtime& rt, const orbinet::app::CommandLine& line,
               std::chrono::steady_clock::time_point started,
               std::shared_ptr<orbinet::runtime::TaskScope> installs) {
  // Commands need the application handle, which exists once the shell does.
  auto app = std::make_shared<orbinet::shell::AppHandle>();
  orbinet::app::CommandContext context{
      .quit_delay = line.quit_delay.value_or(orbinet::app::kQuitDelay),
      .install = settings_with_icon(line),
      .runtime = &rt,
      .installs = std::move(installs)};
  const auto open_windows = orbinet::shell::load_window_module();
  if (!open_windows) return fail(open_windows.error().message);
  orbinet::shell::WindowSettings settings{
      .title = std::string(kInstallerName),
      .width = orbinet::build::kWindowWidth,
      .height = orbinet::build::kWindowHeight,
      .automation = line.automation,
      .started = started,
      .on_command =
          [app, context](const std::string& command, const nlohmann::json& command_args,
                         const std::function<void(orbinet::Result<nlohmann::json>)>& reply) {
            auto with_app = context;
            with_app.app = *app;
            // The module calls this from GTK's loop: nothing may unwind back into it.
            try {
              orbinet::app::dispatch(command, command_args, with_app, reply);
            } catch (const std::exception& e) {
              reply(orbinet::make_error(std::string("command failed: ") + e.what()));
            }
          },
      .page = orbinet::shell::page_files(),
      .log_debug =
          [](std::string_view text) { orbinet::logger(orbinet::target::kMain).debug("{}", text); },
      .end_children = [] { (void)orbinet::platform::terminate_children(); },
      .tracker_proxy = {}};
  if (auto rule = orbinet::proxy_from_environment()) {
    settings.tracker_proxy = orbinet::shell::WindowSettings::Proxy{
        rule->applies_to == orbinet::net::ProxyRule::Scheme::kHttp ? "http" : "https",
        rule->address};
  }
  auto shell = (*open_windows)(std::move(settings));
  if (!shell) return fail(shell.error().message);
  *app = *shell;
  const int status = (*shell)->run();
  // The window may also end without quit_app: an install still running is stopped and joined
  // before the process ends, within the quit delay (at once when quit_app has let it go).
  const auto deadline = std::chrono::steady_clock::now() + context.quit_delay;
  (void)orbinet::runtime::block_on(rt, orbinet::app::stop_installs(*context.installs, deadline));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> args(argv, argv + argc);
  const auto line = orbinet::app::parse_command_line(args);
  if (!line) {
    std::cerr << kInstallerName << ": "
              << orbinet::printable(orbinet::redact_addresses_in(line.error().message)) << '\n';
    return 2;
  }
  if (line->help) {
    std::cout << orbinet::app::usage_text(orbinet::app::program_name(argv[0]),
                                          orbinet::build::kProductName);
    return 0;
  }
  if (line->version) {
    std::cout << kInstallerName << ' ' << orbinet::build::kVersion << '\n';
    return 0;
  }
  // Uninstalling draws no window either.
  const bool silent = line->silent || line->uninstall;
  // Silent mode draws its own progress on standard output; the log goes to the file only.
  if (auto logging = orbinet::app::setup_logging(!silent, line->debug); !logging) {
    return fail(logging.error().message);
  }
  auto& log = orbinet::logger(orbinet::target::kMain);
  log.debug("start {} {}", kInstallerName, orbinet::build::kVersion);

  // One installer per product data folder: launches for other homes run side by side.
  const auto instance = orbinet::app::single_instance_id();
  const auto first = instance ? orbinet::platform::claim_single_instance(
                                    *instance, args,
                                    [](const std::vector<std::string>& other,
                                       const std::string& cwd) { on_other_launch(other, cwd); })
                              : orbinet::Result<bool>(instance.error());
  if (!first) log.warn("single instance unavailable: {}", first.error().message);
  if (first && !*first) {
    orbinet::shutdown_logging();
    if (silent) {
      std::cerr << kInstallerName << ": another installer is already running\n";
      return 1;
    }
    return 0;
  }

  // The runtime every install of this process runs on, with its blocking pool, transfer engine
  // and feed cache.
  orbinet::runtime::Runtime rt;
  if (!line->uninstall) {
    if (auto proxies = orbinet::app::configure_proxies(rt, *line); !proxies) {
      return fail(proxies.error().message);
    }
  }
  // The install of this process runs here; it has ended before the process does, or was let go.
  const auto installs = std::make_shared<orbinet::runtime::TaskScope>(rt.context());
  const auto quit_delay = line->quit_delay.value_or(orbinet::app::kQuitDelay);
  const int status =
      line->uninstall ? orbinet::app::run_uninstall()
      : silent ? orbinet::app::run_silent(rt, settings_with_icon(*line), quit_delay, installs)
               : run_window(rt, *line, started, installs);
  if (installs->abandoned()) {
    // An install that did not stop within the quit delay is left as it is, for the next run to
    // settle: the runtime's orderly end would wait for its blocking work, and run what it queues.
    (void)orbinet::platform::terminate_children();
    orbinet::shutdown_logging();
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  }
  orbinet::shutdown_logging();
  return status;
}
