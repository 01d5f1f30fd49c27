// orbinet-feed: the publisher's tool for release feeds.
//   orbinet-feed make --version V --installer APP.7z [--component ROLE=FILE[@VERSION]]...
//                     [--base-url URL] [--md5] [--chunks] [--app-id ID] [--expires DAYS]
//                     [--sign KEYFILE]... [--previous-signature FILE] -o latest-mac.yml
//     Exit status: 0 written, 1 the feed could not be written, 2 a bad request (nothing written).
//     With --sign, the signatures go beside the feed as latest-mac.yml.sig, and
//     latest-mac.yml.transition.sig holds them and the previous feed's, for publishing; --md5
//     is then refused. With --chunks, each archive's tree is cut into chunks: ARCHIVE.chunks (the
//     pack) and ARCHIVE.chunks.json (its index, which the feed entry's `chunks` key names) go
//     beside it; an archive holding a link gets none, and says so.
//   orbinet-feed keygen KEYFILE
//     Writes a new Ed25519 private key to KEYFILE (owner only; never over an existing file) and
//     prints the public key as the build takes it. Exit status: 0 written, 1 not.
//   orbinet-feed check [--app-name NAME] [--app-id ID] [--public-key KEYS | --no-signature]
//                      [--json] FEED_URL
//     Fetches the feed as the installer does and checks every file it lists: reachable, its
//     size, byte ranges, its digest, the application archive's bundle and each component
//     archive's layout, and for an entry with a `chunks` key its index and one chunk of its pack
//     by range; the feed's signature first, with the product's built-in keys unless
//     --public-key gives others or --no-signature skips it; then the product, the expiry and a
//     SHA-512 digest for every file (an MD5 fails under a key, and is a warning without one).
//     One line per file and check (or one JSON document). Exit status: 0 all good, 1 a check
//     failed, 2 bad usage. Hidden limits, in seconds: --timeout (connecting, and each next piece
//     of data; 30) and --deadline (all of one file's requests; 1800).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "check_feed.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "make_chunks.h"
#include "make_feed.h"
#include "parser/feed_yaml.h"
#include "parser/signature.h"
#include "parser/trust.h"
#include "parser/url.h"
#include "parser/version.h"
#include "platform/process.h"
#include "platform/terminal.h"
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

// A private key file may be read by its owner alone, and is read only where it lies: a link
// could hand the tool a key, or show it one, that nobody meant to use.
orbinet::Result<std::string> read_private_key(const std::string& key_file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto status = fs::symlink_status(key_file, ec);
  if (ec || !fs::exists(status)) return orbinet::make_error("cannot read the key file " + key_file);
  if (fs::is_symlink(status)) {
    return orbinet::make_error("the key file " + key_file +
                               " is a symbolic link: give the key file itself");
  }
  constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;
  if ((status.permissions() & kOthers) != fs::perms::none) {
    return orbinet::make_error("the key file " + key_file +
                               " may be read by others: make it yours alone (chmod 600 " +
                               key_file + ") and think of the key as seen");
  }
  // A key file is a few hundred bytes; more means the wrong file.
  constexpr std::size_t kKeyFileLimit = std::size_t{64} * 1024;
  auto key = orbinet::util::read_small_file(key_file, kKeyFileLimit, orbinet::util::Links::kRefuse);
  if (!key) return orbinet::make_error("cannot read the key file " + key_file);
  return std::move(*key);
}

// The lines of a .sig that hold something.
std::vector<std::string> signature_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    const auto trimmed = orbinet::trim(line);
    if (!trimmed.empty()) lines.emplace_back(trimmed);
  }
  return lines;
}

// The new feed's signatures, after as many of the previous feed's as fit: while it is published,
// one .sig matches both the old feed and the new.
std::string transition_signature(const std::string& previous, const std::string& signatures) {
  auto old_lines = signature_lines(previous);
  std::string text;
  for (const auto& line : old_lines) {
    if (signatures.find(line) == std::string::npos) text += line + "\n";
  }
  while (text.size() + signatures.size() > orbinet::parser::kSignatureSizeLimit) {
    text.erase(0, text.find('\n') + 1);  // the oldest go first
  }
  return text + signatures;
}

struct Signing {
  std::vector<std::string> key_files;
  std::string previous_signature;  // a file; empty: the .sig already beside the output
};

// The feed's signatures by every key, made before anything is written, so a bad key leaves no
// unsigned feed behind; empty without keys.
orbinet::Result<std::string> signatures_of(const std::string& text, const Signing& signing) {
  std::string signatures;
  for (const auto& key_file : signing.key_files) {
    const auto key = read_private_key(key_file);
    if (!key) return key.error();
    auto signed_text = orbinet::parser::sign_feed(*key, text);
    if (!signed_text) return signed_text.error().prefixed(key_file + ": ");
    signatures += *signed_text;
  }
  return signatures;
}

// The signed feed and its signature files, written in the order a reader of the folder always
// finds a feed and a signature that match. 2: the previous signature cannot be read, nothing
// written.
int write_signed(const std::string& text, const std::string& signatures, const std::string& output,
                 const Signing& signing) {
  const std::string sig_file = output + std::string(orbinet::parser::kSignatureSuffix);
  const std::string previous_file =
      signing.previous_signature.empty() ? sig_file : signing.previous_signature;
  std::string previous;
  std::error_code ec;
  if (std::filesystem::exists(previous_file, ec)) {
    auto read = orbinet::util::read_small_file(previous_file, orbinet::parser::kSignatureSizeLimit,
                                               orbinet::util::Links::kFollow);
    if (!read) return refuse("cannot read the previous signature " + previous_file);
    previous = std::move(*read);
  } else if (!signing.previous_signature.empty()) {
    return refuse("the previous signature " + previous_file + " does not exist");
  }
  const auto transition = transition_signature(previous, signatures);
  const std::string transition_file = output + ".transition.sig";
  for (const auto& [path, content] :
       {std::pair{transition_file, transition}, std::pair{sig_file, transition},
        std::pair{output, text}, std::pair{sig_file, signatures}}) {
    if (const int status = write_out(path, content); status != 0) return status;
  }
  std::cerr << "orbinet-feed: publish in this order: " << orbinet::printable(transition_file)
            << " as " << orbinet::printable(sig_file) << ", then " << orbinet::printable(output)
            << ", then " << orbinet::printable(sig_file) << '\n';
  return 0;
}

// Each archive's chunk files staged and its feed entry given their key. 1: they could not be.
int stage_chunks(orbinet::parser::Config& config, const orbinet::feed::MakeRequest& request,
                 orbinet::feed::ChunkFiles& files) {
  std::vector<std::string> notes;
  const auto added = orbinet::feed::add_chunks(config, request, files, notes);
  for (const auto& note : notes)
    std::cerr << "orbinet-feed: " << orbinet::printable(note) << '\n';
  if (added) return 0;
  std::cerr << "orbinet-feed: " << orbinet::printable(added.error().message) << '\n';
  return 1;
}

int make(orbinet::feed::MakeRequest request, const std::vector<std::string>& components,
         const std::string& output, const Signing& signing) {
  for (const auto& text : components) {
    auto c = orbinet::feed::parse_component(text);
    if (!c) return refuse(c.error().message);
    request.components.push_back(std::move(*c));
  }
  if (!signing.key_files.empty() && request.md5) {
    return refuse(
        "--md5 and --sign exclude each other: installers with a key take only SHA-512 digests, "
        "since an MD5 does not tie a file to the signed feed");
  }
  if (!signing.key_files.empty() && !orbinet::parser::Version::parse(request.version)) {
    return refuse("the version " + request.version +
                  " is not a version number (such as 2.4.0 or 2.4.0-beta.1): installers refuse "
                  "it in a signed feed");
  }
  auto tool_dir = orbinet::platform::executable_dir();
  if (!tool_dir) return refuse("cannot find the 7z beside this tool: " + tool_dir.error().message);
  request.tool_dir = *tool_dir;
  auto config = orbinet::feed::make_config(request);
  if (!config) return refuse(config.error().message);
  // Keys are tried before the archives are cut: a key that cannot sign is found at once.
  if (request.chunks) {
    if (auto tried = signatures_of(orbinet::parser::encode_config(*config), signing); !tried) {
      return refuse(tried.error().message);
    }
  }
  // Removed again unless the feed that names them is written.
  orbinet::feed::ChunkFiles chunk_files;
  if (request.chunks) {
    if (const int status = stage_chunks(*config, request, chunk_files); status != 0) return status;
  }
  const auto text = orbinet::parser::encode_config(*config);
  const auto signatures = signatures_of(text, signing);
  if (!signatures) return refuse(signatures.error().message);
  // In place before the feed that names them.
  if (auto committed = chunk_files.commit(); !committed) {
    std::cerr << "orbinet-feed: " << orbinet::printable(committed.error().message) << '\n';
    return 1;
  }
  const int status = signing.key_files.empty() ? write_out(output, text)
                                               : write_signed(text, *signatures, output, signing);
  if (status == 0) chunk_files.keep();
  return status;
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
  // "above" only where the key was shown: standard output may be a file.
  std::cerr << "orbinet-feed: the private key is in " << orbinet::printable(key_file) << "; the "
            << (orbinet::platform::stdout_is_terminal() ? "public key above"
                                                        : "public key written to standard output")
            << " goes in the product folder's feed-public-key\n";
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

// `make`: a feed written from the release's files.
struct MakeCommand {
  orbinet::feed::MakeRequest request;
  std::vector<std::string> components;
  std::string output;
  int expires_days = 0;
  Signing signing;
  CLI::App* cmd = nullptr;
  CLI::Option* expires_option = nullptr;

  void add_to(CLI::App& cli) {
    cmd = cli.add_subcommand("make", "write a feed with sizes and digests");
    cmd->add_option("--version", request.version, "the release's version")->required();
    cmd->add_option("--installer", request.installer, "the application archive")->required();
    cmd->add_option("--component", components, "ROLE=FILE[@VERSION], repeatable");
    cmd->add_option("--base-url", request.base_url, "addresses' prefix (default: relative)");
    cmd->add_flag("--chunks", request.chunks,
                  "beside each archive, the pack and index of its chunks, for updates that fetch "
                  "only what changed");
    cmd->add_flag("--md5", request.md5,
                  "hexadecimal MD5 for components, for older installers (not with --sign)");
    cmd->add_option("-o,--output", output, "the feed file to write")->required();
    request.app_id = std::string(orbinet::build::kAppId);
    cmd->add_option("--app-id", request.app_id,
                    "the product the feed is for (default: this build's)");
    expires_option = cmd->add_option("--expires", expires_days,
                                     "installers refuse the feed after this many days (1 to 3650)");
    expires_option->check(CLI::Range(1, 3650));
    cmd->add_option("--sign", signing.key_files,
                    "sign with this private key file, repeatable: writes OUTPUT.sig and "
                    "OUTPUT.transition.sig");
    cmd->add_option("--previous-signature", signing.previous_signature,
                    "the published feed's .sig, for the transition (default: OUTPUT.sig)");
  }

  int run() {
    if (request.app_id.empty()) return refuse("--app-id is empty");
    // Without a scheme the feed's addresses would be taken as paths beside the feed.
    if (!request.base_url.empty() && !orbinet::parser::is_absolute_url(request.base_url)) {
      return refuse("--base-url " + request.base_url +
                    " is not an absolute http:// or https:// address");
    }
    if (expires_option->count() > 0) {
      request.expires = orbinet::parser::feed_time_text(std::chrono::system_clock::now() +
                                                        std::chrono::days(expires_days));
    }
    return make(std::move(request), components, output, signing);
  }
};

// `check`: a published release read as the installer reads it.
struct CheckCommand {
  orbinet::feed::CheckOptions options;
  bool json = false;
  double timeout = std::chrono::duration<double>(options.timeout).count();
  double deadline = std::chrono::duration<double>(options.deadline).count();
  std::string public_key;
  bool no_signature = false;
  CLI::App* cmd = nullptr;
  CLI::Option* public_key_option = nullptr;

  void add_to(CLI::App& cli) {
    options.app_name = std::string(orbinet::build::kProductName);
    options.app_id = std::string(orbinet::build::kAppId);
    cmd = cli.add_subcommand("check", "check a published release as the installer sees it");
    cmd->add_option("FEED_URL", options.feed_url, "the feed's address")->required();
    cmd->add_option("--app-name", options.app_name,
                    "the application archive holds NAME.app (default: this build's product)");
    cmd->add_option("--app-id", options.app_id,
                    "the product the feed must name (default: this build's)");
    cmd->add_flag("--json", json, "one JSON document instead of lines");
    public_key_option = cmd->add_option(
        "--public-key", public_key,
        "the feed must be signed by one of these keys (base64 or PEM, one a line) instead of the "
        "product's built-in ones");
    cmd->add_flag("--no-signature", no_signature,
                  "do not check the signature (by default the product's built-in keys must "
                  "have signed the feed)");
    // Limits for tests and slow links: connecting and each next piece of data, and all of one
    // file's requests together.
    cmd->add_option("--timeout", timeout)->check(CLI::PositiveNumber)->group("");
    cmd->add_option("--deadline", deadline)->check(CLI::PositiveNumber)->group("");
  }

  int run() {
    if (no_signature && public_key_option->count() > 0) {
      return refuse("--public-key and --no-signature exclude each other");
    }
    // The product's own keys by default: what its installer takes is what passes here.
    const bool given = public_key_option->count() > 0;
    auto key = orbinet::parser::FeedKeys::parse(no_signature ? std::string_view()
                                                : given      ? std::string_view(public_key)
                                                             : orbinet::build::kFeedPublicKey);
    if (!key)
      return refuse((given ? "--public-key: " : "the built-in keys: ") + key.error().message);
    if (given && key->empty()) return refuse("--public-key is empty");
    options.key_source = no_signature ? std::string("--no-signature")
                         : given      ? std::string("the keys of --public-key")
                         : key->empty()
                             ? "this build of " + std::string(orbinet::build::kProductName) +
                                   " has no key, and its installer takes unsigned feeds"
                             : "the keys built into " + std::string(orbinet::build::kProductName);
    options.key = std::move(*key);
    // Written so that NaN, which passes CLI11's checks, is refused too.
    if (!(timeout > 0) || !(deadline > 0)) return refuse("a limit must be a number of seconds");
    options.timeout = milliseconds(timeout);
    options.deadline = milliseconds(deadline);
    return check(std::move(options), json);
  }
};

int run(int argc, char** argv) {
  CLI::App cli{"The publisher's tool for release feeds."};
  cli.require_subcommand(1);
  MakeCommand make_command;
  make_command.add_to(cli);
  std::string keygen_file;
  auto* keygen_cmd = cli.add_subcommand("keygen", "write a new signing key, print its public key");
  keygen_cmd->add_option("KEYFILE", keygen_file, "the private key file to create")->required();
  CheckCommand check_command;
  check_command.add_to(cli);

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e);
    return status == 0 ? 0 : 2;
  }
  if (make_command.cmd->parsed()) return make_command.run();
  if (keygen_cmd->parsed()) return keygen(keygen_file);
  if (check_command.cmd->parsed()) return check_command.run();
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
