// Start-up: arguments, log, single instance, commands, windows, and the event loop.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/logging_setup.h"
#include "core/log.h"
#include "core/process_args.h"
#include "orbinet/build_settings.h"
#include "platform/single_instance.h"
#include "shell/webkit_shell.h"

namespace {

using orbinet::build::kInstallerName;

// The running installer's note about a repeated launch: name, arguments, working directory.
void on_other_launch(const std::vector<std::string>& args, const std::string& cwd) {
  std::string list;
  for (const auto& a : args)
    list += (list.empty() ? "" : ", ") + fmt::format("{:?}", a);
  std::cout << fmt::format("{}, [{}], {}\n", kInstallerName, list, cwd) << std::flush;
}

// "--quit-delay-ms=N" shortens quit_app's wait for tests; the product keeps 1.5 s.
std::chrono::milliseconds quit_delay(const std::vector<std::string>& args) {
  constexpr std::string_view kOption = "--quit-delay-ms=";
  for (const auto& a : args) {
    if (a.starts_with(kOption)) {
      try {
        return std::chrono::milliseconds(std::stoul(a.substr(kOption.size())));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return orbinet::kQuitDelay;
}

int fail(const std::string& why) {
  std::cerr << kInstallerName << ": cannot start: " << why << '\n';
  orbinet::shutdown_logging();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  orbinet::set_process_args(args);
  if (auto logging = orbinet::setup_logging(); !logging) return fail(logging.error().message);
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
    return 0;
  }

  // Commands need the application handle, which exists once the shell does.
  auto app = std::make_shared<orbinet::shell::AppHandle>();
  orbinet::shell::WebKitSettings settings{
      .title = std::string(kInstallerName),
      .automation = orbinet::has_arg("--automation"),
      .on_command = [app, delay = quit_delay(args)](
                        const std::string& command, const nlohmann::json& command_args,
                        const std::function<void(orbinet::Result<nlohmann::json>)>& reply) {
        orbinet::dispatch(command, command_args,
                          orbinet::CommandContext{.app = *app, .quit_delay = delay}, reply);
      }};
  auto shell = orbinet::shell::WebKitShell::create(std::move(settings));
  if (!shell) return fail(shell.error().message);
  *app = *shell;
  const int status = (*shell)->run();
  orbinet::shutdown_logging();
  return status;
}
