#include "app/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "core/build_settings.h"
#include "core/redact.h"
#include "platform/process.h"

namespace orbinet::app {
namespace {

// Waits longer than a day are never what a test meant.
constexpr std::uint64_t kLongestMilliseconds = 86'400'000;

// A developer option never takes effect half-read: the value is a whole number of
// milliseconds in range, or the start stops.
Result<std::optional<std::chrono::milliseconds>> milliseconds(
    const std::optional<std::string>& text, std::string_view name, std::uint64_t least) {
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (text->empty() || ec != std::errc() || ptr != end || value < least ||
      value > kLongestMilliseconds) {
    return make_error(fmt::format("{}: {:?} is not a whole number of milliseconds from {} to {}",
                                  name, *text, least, kLongestMilliseconds));
  }
  return std::optional(std::chrono::milliseconds(value));
}

// A password on a command line is in every process list: the address must come without one.
Result<void> check_proxy_options(const CommandLine& line) {
  if ((line.proxy || line.proxy_user) && !line.silent) {
    return make_error("--proxy and --proxy-user are for silent mode: add --silent");
  }
  if (line.proxy_user && line.proxy_user->empty()) return make_error("--proxy-user: no user given");
  if (!line.proxy) return {};
  if (line.proxy->empty()) return make_error("--proxy: no address given");
  if (has_user_info(*line.proxy)) {
    return make_error(
        "--proxy: give the address without a user or password; name the user with "
        "--proxy-user USER, and the password is read from standard input");
  }
  return {};
}

// An installer without the developer options says so rather than install with the servers
// and limits built in while the caller believes it asked for others.
Result<void> refuse_developer_options(const std::vector<std::string>& extras) {
  for (const auto& arg : extras) {
    for (const std::string_view name : {"--config-origin", "--report-origin", "--timeout-ms",
                                        "--quit-delay-ms", "--automation"}) {
      if (arg == name ||
          (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')) {
        return make_error(
            fmt::format("{} is an option for tests, which this installer does "
                        "not take",
                        name));
      }
    }
  }
  return {};
}

}  // namespace

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  return parse_command_line(args, build::kDeveloperOptions);
}

Result<CommandLine> parse_command_line(const std::vector<std::string>& args,
                                       bool developer_options) {
  CommandLine line;
  std::optional<std::string> timeout;
  std::optional<std::string> quit_delay;

  CLI::App cli;
  cli.allow_extras();
  cli.set_help_flag();  // the program prints its own usage
  cli.add_flag("--help", line.help);
  cli.add_flag("--version", line.version);
  cli.add_flag("--silent", line.silent);
  cli.add_flag("--debug", line.debug);
  // Left out of a product's release build: none of them is for its users.
  const bool developer = developer_options;
  if (developer) cli.add_flag("--automation", line.automation);
  cli.add_flag("--allow-downgrade", line.allow_downgrade);
  cli.add_flag("--repair", line.repair);
  cli.add_flag("--uninstall", line.uninstall);
  // An option with nothing after it changes nothing; when given twice the first counts.
  cli.add_option("--feed-url", line.feed_url)
      ->expected(0, 1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeFirst);
  cli.add_option("--proxy", line.proxy)->multi_option_policy(CLI::MultiOptionPolicy::TakeFirst);
  cli.add_option("--proxy-user", line.proxy_user)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeFirst);
  for (auto [name, value] :
       {std::pair{"--timeout-ms", &timeout}, std::pair{"--quit-delay-ms", &quit_delay},
        std::pair{"--config-origin", &line.config_origin},
        std::pair{"--report-origin", &line.report_origin}}) {
    if (!developer) break;
    // An empty value reaches the checks below instead of CLI11's own wording.
    cli.add_option(name, *value)
        ->expected(0, 1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeFirst);
  }

  // CLI11 takes the arguments last first, without the program path.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();
  try {
    cli.parse(std::move(reversed));
  } catch (const CLI::ParseError& e) {
    return make_error(e.what());
  }
  if (!developer) {
    if (auto refused = refuse_developer_options(cli.remaining()); !refused) return refused.error();
  }

  if (line.feed_url && line.feed_url->empty()) line.feed_url.reset();
  if (auto proxy = check_proxy_options(line); !proxy) return proxy.error();
  auto timeout_ms = milliseconds(timeout, "--timeout-ms", 1);
  if (!timeout_ms) return timeout_ms.error();
  line.timeout = *timeout_ms;
  auto quit_delay_ms = milliseconds(quit_delay, "--quit-delay-ms", 0);
  if (!quit_delay_ms) return quit_delay_ms.error();
  line.quit_delay = *quit_delay_ms;
  return line;
}

install::InstallSettings product_install_settings() {
  return {.version = std::string(build::kVersion),
          .feed_url = std::nullopt,
          .pipeline = {.config_origin = std::string(build::kConfigServerOrigin),
                       .feed_public_key = std::string(build::kFeedPublicKey)},
          .report = {.config_origin = std::string(build::kReportConfigOrigin),
                     .sender = std::string(build::kReportSender)}};
}

install::InstallSettings install_settings(const CommandLine& line) {
  install::InstallSettings s = product_install_settings();
  s.feed_url = line.feed_url;
  s.pipeline.allow_downgrade = line.allow_downgrade;
  s.pipeline.repair = line.repair;
  if (auto program = platform::executable_path()) s.pipeline.keep_program = std::move(*program);
  if (line.config_origin) s.pipeline.config_origin = *line.config_origin;
  if (line.report_origin) s.report.config_origin = *line.report_origin;
  if (line.timeout) {
    s.pipeline.feed_timeout = s.pipeline.component_timeout = s.report.timeout = *line.timeout;
  }
  return s;
}

}  // namespace orbinet::app
