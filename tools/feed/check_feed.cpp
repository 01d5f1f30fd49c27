#include "check_feed.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "file_check.h"
#include "install/roles.h"
#include "parser/parser.h"
#include "parser/trust.h"
#include "parser/url.h"
#include "runtime/spawn.h"

namespace orbinet::feed {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A feed that expires sooner than this is signed again soon, or installers start refusing it.
constexpr auto kExpiryWarning = std::chrono::days(14);

// A folder of its own for the downloads, gone with the check.
class TempDir {
 public:
  // mkdtemp replaces the X's in place, which is why the pattern is a mutable string. When no
  // temporary directory can be found the pattern would be a relative name, so /tmp takes over. On
  // failure path_ stays empty, and callers must test for that before using the folder.
  TempDir() {
    std::error_code ec;
    auto pattern = (fs::temp_directory_path(ec) / "orbinet-feed-check.XXXXXX").string();
    if (ec) pattern = "/tmp/orbinet-feed-check.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // Not copyable, since two objects holding the same path would both delete the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The error_code overload keeps a failed removal from throwing out of the destructor. An empty
  // path means no folder was made, so there is nothing to remove.
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Widths are measured on the printable form, because that is what format_line pads. The third
// column starts at the width of "reachable", the longest name among the file checks, whose lines
// do not exist yet when the widths are fixed.
Columns columns_of(const std::vector<CheckLine>& lines) {
  Columns columns{0, 0, std::string_view("reachable").size()};
  for (const auto& line : lines) {
    columns[0] = std::max(columns[0], printable(line.name).size());
    columns[1] = std::max(columns[1], printable(line.file).size());
    columns[2] = std::max(columns[2], printable(line.check).size());
  }
  return columns;
}

// The feed read as the installer reads it, with its roles and, given keys, its signature checked
// too. `check` names the check that failed; `signed_by` is the key that signed it.
asio::awaitable<Result<parser::Config>> read_feed(const CheckOptions& options, std::string& check,
                                                  std::string& signed_by) {
  check = "read";
  auto client = client_until(options, Clock::now() + options.deadline);
  if (!client) co_return client.error();
  auto answer = co_await parser::fetch_feed_answer(*client, options.feed_url);
  // An answer outside 2xx is no feed, as for the installer; its message names the status.
  if (!answer) {
    co_return answer.error().kind == ErrorKind::kServerAnswer
        ? answer.error()
        : make_error("no answer: " + answer.error().message);
  }
  auto signature =
      co_await parser::check_feed_signature(*client, options.feed_url, *answer, options.key);
  if (!signature) {
    check = "signature";
    co_return signature.error();
  }
  signed_by = std::move(*signature);
  auto config = parser::read_feed(*answer, options.feed_url, "", !options.key.empty());
  if (!config) co_return config.error();
  if (auto roles = install::check_feed_roles(config->componments); !roles) co_return roles.error();
  co_return std::move(*config);
}

// What a signed feed must claim, checked whether or not this check has the key: the product,
// the expiry (a warning when it is near) and a digest and size for every file.
std::vector<CheckLine> claim_lines(const parser::Config& config, const CheckOptions& options,
                                   const std::string& feed_file) {
  std::vector<CheckLine> lines;
  const auto& url = options.feed_url;
  const auto product = parser::check_feed_product(config, url, options.app_id);
  if (config.app_id.empty() && options.key.empty()) {
    // Unsigned installers do not ask; signed ones refuse it.
    lines.push_back({"feed", feed_file, "product", true,
                     "no appId: installers built with a key refuse it", true});
  } else {
    lines.push_back({"feed", feed_file, "product", static_cast<bool>(product),
                     product ? "appId " + config.app_id : product.error().message});
  }
  const auto now = std::chrono::system_clock::now();
  const auto expiry = parser::check_feed_expiry(config, url, now);
  if (!expiry) {
    lines.push_back({"feed", feed_file, "expiry", false, expiry.error().message});
  } else if (!*expiry) {
    lines.push_back({"feed", feed_file, "expiry", true, "none: the feed is valid for ever"});
  } else {
    // Rounded: a feed made with --expires 30 a moment ago is 30 days from expiring.
    const auto days =
        (std::chrono::duration_cast<std::chrono::hours>(**expiry - now).count() + 12) / 24;
    CheckLine line{"feed", feed_file, "expiry", true,
                   fmt::format("{}, in {} days", parser::feed_time_text(**expiry), days)};
    if (**expiry - now < kExpiryWarning) {
      line.warning = true;
      line.detail += ": sign it again soon, before installers refuse it";
    }
    lines.push_back(std::move(line));
  }
  // Without a key an MD5 is what older installers may be given; installers with one refuse it.
  const auto digests = parser::check_feed_digests(
      config, url, options.key.empty() ? parser::DigestRule::kAny : parser::DigestRule::kSha512);
  const auto sha512 = digests ? parser::check_feed_digests(config, url) : digests;
  if (!digests) {
    lines.push_back({"feed", feed_file, "digests", false, digests.error().message});
  } else if (!sha512) {
    lines.push_back({"feed", feed_file, "digests", true,
                     sha512.error().message + "; installers built with a key refuse it", true});
  } else {
    lines.push_back(
        {"feed", feed_file, "digests", true, "every file has a SHA-512 digest and a size"});
  }
  return lines;
}

}  // namespace

asio::awaitable<std::vector<CheckLine>> check_release(CheckOptions options, LineSink sink) {
  const std::string feed_file = parser::display_name(options.feed_url);
  std::string failed_check;
  std::string signed_by;
  auto config = co_await read_feed(options, failed_check, signed_by);
  if (!config) {
    const std::vector<CheckLine> lines{
        {"feed", feed_file, failed_check, false, config.error().message}};
    sink(lines, columns_of(lines));
    co_return lines;
  }

  std::vector<Target> targets;
  std::vector<CheckLine> all{
      {"feed", feed_file, "read", true,
       fmt::format("version {}, {} files", config->version, config->componments.size())}};
  if (!options.key.empty()) {
    all.push_back({"feed", feed_file, "signature", true,
                   fmt::format("signed by {} (one of {})", signed_by, options.key_source)});
  } else {
    all.push_back(
        {"feed", feed_file, "signature", true, "not checked: " + options.key_source, true});
  }
  const auto claims = claim_lines(*config, options, feed_file);
  all.insert(all.end(), claims.begin(), claims.end());
  const std::size_t feed_lines = all.size();
  for (auto& component : config->componments) {
    const bool application = component.role == parser::kInstallerRole;
    Target target{.component = component,
                  .name = application ? "app" : component.role,
                  .file = parser::display_name(component.url),
                  .application = application};
    all.push_back({target.name, target.file, "", true, ""});
    targets.push_back(std::move(target));
  }
  const Columns columns = columns_of(all);
  all.resize(feed_lines);
  sink(all, columns);

  const TempDir dir;
  if (dir.path().empty()) {
    const std::vector<CheckLine> lines{
        {"feed", feed_file, "read", false, "cannot make a folder for the downloads"}};
    sink(lines, columns);
    co_return lines;
  }
  // All files at once, as the installer fetches them; reported in the feed's order.
  const auto executor = co_await asio::this_coro::executor;
  std::vector<runtime::Task<std::vector<CheckLine>>> tasks;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    tasks.push_back(
        runtime::spawn(executor, check_file(targets[i], options, dir.path() / std::to_string(i))));
  }
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto lines = co_await tasks[i].join();
    if (!lines) {
      lines = std::vector<CheckLine>{
          {targets[i].name, targets[i].file, "reachable", false, lines.error().message}};
    }
    sink(*lines, columns);
    all.insert(all.end(), lines->begin(), lines->end());
  }
  co_return all;
}

// Each padded value is followed by its width, the order in which fmt takes arguments for a nested
// width. A failure outranks a warning, and the detail comes last because it has no fixed width.
std::string format_line(const CheckLine& line, const Columns& columns) {
  return fmt::format("{:<6}{:<{}}  {:<{}}  {:<{}}  {}",
                     !line.ok       ? "FAIL"
                     : line.warning ? "warn"
                                    : "ok",
                     printable(line.name), columns[0], printable(line.file), columns[1],
                     printable(line.check), columns[2], printable(line.detail));
}

std::string format_json(const std::string& feed_url, const std::vector<CheckLine>& lines) {
  auto checks = nlohmann::ordered_json::array();
  bool ok = true;
  for (const auto& line : lines) {
    // Warnings do not count against the overall result, and an empty list gives true.
    ok = ok && line.ok;
    checks.push_back({{"name", line.name},
                      {"file", line.file},
                      {"check", line.check},
                      {"ok", line.ok},
                      {"warning", line.warning},
                      {"detail", line.detail}});
  }
  const nlohmann::ordered_json doc = {{"feed", feed_url}, {"ok", ok}, {"checks", checks}};
  // Details may carry text from the server that is not valid UTF-8. The replace handler
  // substitutes such bytes, where the default one would throw.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orbinet::feed
