// orbinet-feed: the publisher's tool for release feeds.
//   orbinet-feed make --version V --installer APP.7z [--component ROLE=FILE[@VERSION]]...
//                     [--base-url URL] [--md5] -o latest-mac.yml
//     Exit status: 0 written, 1 the feed could not be written, 2 a bad request (nothing written).
//   orbinet-feed check [--app-name NAME] [--json] FEED_URL
//     Fetches the feed as the installer does and checks every file it lists: reachable, its
//     size, byte ranges, its digest, and the application archive's bundle. One line per file
//     and check (or one JSON document). Exit status: 0 all good, 1 a check failed, 2 bad usage.
//     Hidden limits, in seconds: --timeout (connecting, and each next piece of data; 30) and
//     --deadline (all of one file's requests; 1800).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "check_feed.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "make_feed.h"
#include "parser/url.h"
#include "platform/process.h"
#include "runtime/runtime.h"
#include "util/atomic_file.h"

namespace {

int refuse(const std::string& why) {
  std::cerr << "orbinet-feed: " << orbinet::printable(why) << '\n';
  return 2;
}

int make(const orbinet::feed::MakeRequest& request, const std::vector<std::string>& components,
         const std::string& output) {
  auto full = request;
  for (const auto& text : components) {
    auto c = orbinet::feed::parse_component(text);
    if (!c) return refuse(c.error().message);
    full.components.push_back(std::move(*c));
  }
  const auto text = orbinet::feed::make_feed(full);
  if (!text) return refuse(text.error().message);
  // Written beside and renamed: a reader never sees half a feed.
  if (auto written = orbinet::util::write_file_atomically(output, *text); !written) {
    std::cerr << "orbinet-feed: cannot write " << orbinet::printable(output) << ": "
              << orbinet::printable(written.error().message) << '\n';
    return 1;
  }
  return 0;
}

std::chrono::milliseconds milliseconds(double seconds) {
  // A year is as good as for ever, and keeps absurd values from overflowing.
  constexpr double kYear = 365.0 * 24 * 3600;
  // At least a millisecond: to curl, 0 would mean no limit at all.
  return std::chrono::milliseconds(std::max(1LL, std::llround(std::min(seconds, kYear) * 1000.0)));
}

int check(orbinet::feed::CheckOptions options, bool json) {
  if (!orbinet::parser::is_absolute_url(options.feed_url)) {
    return refuse("FEED_URL " + options.feed_url + " is not an absolute address");
  }
  if (options.app_name.empty()) return refuse("--app-name is empty");
  auto tool_dir = orbinet::platform::executable_dir();
  if (!tool_dir) return refuse("cannot find the 7z beside this tool: " + tool_dir.error().message);
  options.tool_dir = *tool_dir;
  const std::string feed_url = options.feed_url;
  const auto lines = orbinet::runtime::block_on(orbinet::feed::check_release(
      std::move(options), [json](const auto& file_lines, const auto& columns) {
        if (json) return;
        for (const auto& line : file_lines)
          std::cout << orbinet::feed::format_line(line, columns) << '\n';
        std::cout << std::flush;
      }));
  if (json) std::cout << orbinet::feed::format_json(feed_url, lines) << '\n';
  const bool ok = std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l.ok; });
  return ok ? 0 : 1;
}

int run(int argc, char** argv) {
  CLI::App cli{"The publisher's tool for release feeds."};
  cli.require_subcommand(1);

  orbinet::feed::MakeRequest request;
  std::vector<std::string> components;
  std::string output;
  auto* make_cmd = cli.add_subcommand("make", "write a feed with sizes and digests");
  make_cmd->add_option("--version", request.version, "the release's version")->required();
  make_cmd->add_option("--installer", request.installer, "the application archive")->required();
  make_cmd->add_option("--component", components, "ROLE=FILE[@VERSION], repeatable");
  make_cmd->add_option("--base-url", request.base_url, "addresses' prefix (default: relative)");
  make_cmd->add_flag("--md5", request.md5, "hexadecimal MD5 for components, for older installers");
  make_cmd->add_option("-o,--output", output, "the feed file to write")->required();

  orbinet::feed::CheckOptions check_options;
  check_options.app_name = std::string(orbinet::build::kProductName);
  bool json = false;
  double timeout = std::chrono::duration<double>(check_options.timeout).count();
  double deadline = std::chrono::duration<double>(check_options.deadline).count();
  auto* check_cmd =
      cli.add_subcommand("check", "check a published release as the installer sees it");
  check_cmd->add_option("FEED_URL", check_options.feed_url, "the feed's address")->required();
  check_cmd->add_option("--app-name", check_options.app_name,
                        "the application archive holds NAME.app (default: this build's product)");
  check_cmd->add_flag("--json", json, "one JSON document instead of lines");
  // Limits for tests and slow links: connecting and each next piece of data, and all of one
  // file's requests together.
  check_cmd->add_option("--timeout", timeout)->check(CLI::PositiveNumber)->group("");
  check_cmd->add_option("--deadline", deadline)->check(CLI::PositiveNumber)->group("");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e);
    return status == 0 ? 0 : 2;
  }
  if (make_cmd->parsed()) return make(request, components, output);
  if (check_cmd->parsed()) {
    // Written so that NaN, which passes CLI11's checks, is refused too.
    if (!(timeout > 0) || !(deadline > 0)) return refuse("a limit must be a number of seconds");
    check_options.timeout = milliseconds(timeout);
    check_options.deadline = milliseconds(deadline);
    return check(std::move(check_options), json);
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "orbinet-feed: " << orbinet::printable(e.what()) << '\n';
    return 1;
  }
}
