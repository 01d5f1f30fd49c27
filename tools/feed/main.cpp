// orbinet-feed: the publisher's tool for release feeds.
//   orbinet-feed make --version V --installer APP.7z [--component ROLE=FILE[@VERSION]]...
//                     [--base-url URL] [--md5] [--sign KEYFILE] -o latest-mac.yml
//     Exit status: 0 written, 1 the feed could not be written, 2 a bad request (nothing written).
//     With --sign, the signature goes beside the feed as latest-mac.yml.sig.
//   orbinet-feed keygen KEYFILE
//     Writes a new Ed25519 private key to KEYFILE (owner only; never over an existing file) and
//     prints the public key as the build takes it. Exit status: 0 written, 1 not.
//   orbinet-feed check [--app-name NAME] [--public-key KEY] [--json] FEED_URL
//     Fetches the feed as the installer does and checks every file it lists: reachable, its
//     size, byte ranges, its digest, and the application archive's bundle; with a key, the
//     feed's signature first. One line per file and check (or one JSON document). Exit status:
//     0 all good, 1 a check failed, 2 bad usage.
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
#include "parser/signature.h"
#include "parser/url.h"
#include "platform/process.h"
#include "runtime/runtime.h"
#include "util/atomic_file.h"
#include "util/small_file.h"

namespace {

int refuse(const std::string& why) {
  std::cerr << "orbinet-feed: " << orbinet::printable(why) << '\n';
  return 2;
}

int write_out(const std::string& path, std::string_view text) {
  // Written beside and renamed: a reader never sees half a file.
  if (auto written = orbinet::util::write_file_atomically(path, text); !written) {
    std::cerr << "orbinet-feed: cannot write " << orbinet::printable(path) << ": "
              << orbinet::printable(written.error().message) << '\n';
    return 1;
  }
  return 0;
}

int make(const orbinet::feed::MakeRequest& request, const std::vector<std::string>& components,
         const std::string& output, const std::string& key_file) {
  auto full = request;
  for (const auto& text : components) {
    auto c = orbinet::feed::parse_component(text);
    if (!c) return refuse(c.error().message);
    full.components.push_back(std::move(*c));
  }
  const auto text = orbinet::feed::make_feed(full);
  if (!text) return refuse(text.error().message);
  // Signed before anything is written, so a bad key leaves no unsigned feed behind.
  std::string signature;
  if (!key_file.empty()) {
    // A key file is a few hundred bytes; more means the wrong file. A secret mounted by the
    // release pipeline may well be a link.
    constexpr std::size_t kKeyFileLimit = std::size_t{64} * 1024;
    const auto key =
        orbinet::util::read_small_file(key_file, kKeyFileLimit, orbinet::util::Links::kFollow);
    if (!key) return refuse("cannot read the key file " + key_file);
    auto signed_text = orbinet::parser::sign_feed(*key, *text);
    if (!signed_text) return refuse(key_file + ": " + signed_text.error().message);
    signature = std::move(*signed_text);
  }
  if (const int status = write_out(output, *text); status != 0) return status;
  if (key_file.empty()) return 0;
  return write_out(output + std::string(orbinet::parser::kSignatureSuffix), signature);
}

int keygen(const std::string& key_file) {
  auto pair = orbinet::parser::generate_key_pair();
  if (!pair) {
    std::cerr << "orbinet-feed: " << orbinet::printable(pair.error().message) << '\n';
    return 1;
  }
  if (auto written = orbinet::util::create_private_file(key_file, pair->private_pem); !written) {
    std::cerr << "orbinet-feed: cannot write " << orbinet::printable(key_file) << ": "
              << orbinet::printable(written.error().message) << '\n';
    return 1;
  }
  std::cout << pair->public_text << '\n';
  std::cerr << "orbinet-feed: the private key is in " << orbinet::printable(key_file)
            << "; the public key above goes in the product folder's feed-public-key\n";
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
  orbinet::runtime::Runtime rt;
  const auto lines = orbinet::runtime::block_on(
      rt, orbinet::feed::check_release(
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
  std::string sign_key;
  make_cmd->add_option("--sign", sign_key, "sign with this private key file: writes OUTPUT.sig");

  std::string keygen_file;
  auto* keygen_cmd = cli.add_subcommand("keygen", "write a new signing key, print its public key");
  keygen_cmd->add_option("KEYFILE", keygen_file, "the private key file to create")->required();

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
  std::string public_key;
  auto* public_key_option = check_cmd->add_option(
      "--public-key", public_key, "the feed must be signed by this key (base64 or PEM)");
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
  if (make_cmd->parsed()) return make(request, components, output, sign_key);
  if (keygen_cmd->parsed()) return keygen(keygen_file);
  if (check_cmd->parsed()) {
    auto key = orbinet::parser::FeedKey::parse(public_key);
    if (!key) return refuse("--public-key: " + key.error().message);
    if (public_key_option->count() > 0 && key->empty()) return refuse("--public-key is empty");
    check_options.key = std::move(*key);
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
