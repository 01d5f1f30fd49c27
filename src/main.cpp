// Start-up: arguments, log, single instance, then either the window and its event loop or,
// with --silent, an install without windows.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/commands.h"
#include "app/logging_setup.h"
#include "app/silent_install.h"
#include "core/log.h"
#include "core/process_args.h"
#include "core/text.h"
#include "orbinet/build_settings.h"
#include "platform/single_instance.h"
#include "shell/webkit_shell.h"

namespace {

using orbinet::build::kInstallerName;

constexpr std::string_view kUsage = R"(Usage: {0} [--silent] [--feed-url URL] [--debug]

Installs {1}: without options in the installer window; with --silent without any window.

  --silent          install unattended: progress on standard output, the failure on standard
                    error; exit status 0 when installed, 1 otherwise
  --feed-url URL    take the release feed from URL (the FEED_URL variable does the same)
  --debug           write debug records to the log
  --version         print the installer's name and version
  --help            print this help
)";

// The running installer's note about a repeated launch: name, arguments, working directory.
void on_other_launch(const std::vector<std::string>& args, const std::string& cwd) {
  std::cout << orbinet::printable(fmt::format("{}, {}, {}", kInstallerName, args, cwd)) << '\n'
            << std::flush;
}

// The value of a developer option "--name=value" (tests use them), or nothing.
std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  for (const auto& a : args) {
    if (a.starts_with(prefix)) return a.substr(prefix.size());
  }
  return std::nullopt;
}

// Developer options never take effect half-read: a value that is not a whole number of
// milliseconds in range stops the start with exit status 2.
constexpr std::uint64_t kLongestMilliseconds = 86'400'000;  // a day

struct DeveloperOptions {
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> quit_delay;
};

orbinet::Result<std::optional<std::chrono::milliseconds>> milliseconds_option(
    const std::vector<std::string>& args, std::string_view name, std::uint64_t least) {
  const auto text = option_value(args, name);
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (text->empty() || ec != std::errc() || ptr != end || value < least ||
      value > kLongestMilliseconds) {
    return orbinet::make_error(
        fmt::format("{}: {:?} is not a whole number of milliseconds from "
                    "{} to {}",
                    name, *text, least, kLongestMilliseconds));
  }
  return std::optional(std::chrono::milliseconds(value));
}

orbinet::Result<DeveloperOptions> developer_options(const std::vector<std::string>& args) {
  DeveloperOptions options;
  auto timeout = milliseconds_option(args, "--timeout-ms", 1);
  if (!timeout) return timeout.error();
  options.timeout = *timeout;
  auto quit_delay = milliseconds_option(args, "--quit-delay-ms", 0);
  if (!quit_delay) return quit_delay.error();
  options.quit_delay = *quit_delay;
  return options;
}

// The product's settings, with the test overrides applied: shorter waits and local servers.
orbinet::InstallSettings install_settings(const std::vector<std::string>& args,
                                          const DeveloperOptions& options) {
  orbinet::InstallSettings s;
  if (auto v = option_value(args, "--config-origin")) s.pipeline.config_origin = *v;
  if (auto v = option_value(args, "--report-origin")) s.report.config_origin = *v;
  if (options.timeout) {
    s.pipeline.feed_timeout = s.pipeline.component_timeout = s.report.timeout = *options.timeout;
  }
  return s;
}

int fail(const std::string& why) {
  std::cerr << kInstallerName << ": cannot start: " << why << '\n';
  orbinet::shutdown_logging();
  return 1;
}

int run_window(const std::vector<std::string>& args, const DeveloperOptions& options) {
  // Commands need the application handle, which exists once the shell does.
  auto app = std::make_shared<orbinet::shell::AppHandle>();
  orbinet::CommandContext context{.quit_delay = options.quit_delay.value_or(orbinet::kQuitDelay),
                                  .install = install_settings(args, options)};
  orbinet::shell::WebKitSettings settings{
      .title = std::string(kInstallerName),
      .width = orbinet::build::kWindowWidth,
      .height = orbinet::build::kWindowHeight,
      .automation = orbinet::has_arg("--automation"),
      .on_command = [app, context](
                        const std::string& command, const nlohmann::json& command_args,
                        const std::function<void(orbinet::Result<nlohmann::json>)>& reply) {
        auto with_app = context;
        with_app.app = *app;
        orbinet::dispatch(command, command_args, with_app, reply);
      }};
  auto shell = orbinet::shell::WebKitShell::create(std::move(settings));
  if (!shell) return fail(shell.error().message);
  *app = *shell;
  return (*shell)->run();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  orbinet::set_process_args(args);
  if (orbinet::has_arg("--help")) {
    std::cout << fmt::format(fmt::runtime(kUsage), "orbinet-installer",
                             orbinet::build::kProductName);
    return 0;
  }
  if (orbinet::has_arg("--version")) {
    std::cout << kInstallerName << ' ' << orbinet::build::kVersion << '\n';
    return 0;
  }
  const auto options = developer_options(args);
  if (!options) {
    std::cerr << kInstallerName << ": " << orbinet::printable(options.error().message) << '\n';
    return 2;
  }
  const bool silent = orbinet::has_arg("--silent");
  // Silent mode draws its own progress on standard output; the log goes to the file only.
  if (auto logging = orbinet::setup_logging(!silent); !logging) {
    return fail(logging.error().message);
  }
  auto& log = orbinet::logger(orbinet::target::kMain);
  log.debug("start {} {}", kInstallerName, orbinet::build::kVersion);

  const auto first = orbinet::platform::claim_single_instance(
      orbinet::build::kBundleId, args,
      [](const std::vector<std::string>& other, const std::string& cwd) {
        on_other_launch(other, cwd);
      });
  if (!first) log.warn("single instance unavailable: {}", first.error().message);
  if (first && !*first) {
    orbinet::shutdown_logging();
    if (silent) {
      std::cerr << kInstallerName << ": another installer is already running\n";
      return 1;
    }
    return 0;
  }

  const int status =
      silent ? orbinet::run_silent(install_settings(args, *options)) : run_window(args, *options);
  orbinet::shutdown_logging();
  return status;
}
