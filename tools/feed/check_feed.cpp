#include "check_feed.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "download/plan.h"
#include "install/component_download.h"
#include "install/component_layout.h"
#include "install/roles.h"
#include "net/client_factory.h"
#include "parser/parser.h"
#include "parser/trust.h"
#include "parser/url.h"
#include "runtime/blocking.h"
#include "runtime/spawn.h"
#include "util/archive_listing.h"

namespace orbinet::feed {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The part of the file that the range check asks for: from its middle, at most this long, so a
// large file is not fetched twice.
constexpr std::uint64_t kRangeLength = std::uint64_t{64} << 10U;
// A feed that expires sooner than this is signed again soon, or installers start refusing it.
constexpr auto kExpiryWarning = std::chrono::days(14);

// A folder of its own for the downloads, gone with the check.
class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    auto pattern = (fs::temp_directory_path(ec) / "orbinet-feed-check.XXXXXX").string();
    if (ec) pattern = "/tmp/orbinet-feed-check.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{:g} s", static_cast<double>(d.count()) / 1000.0);
}

// A client with the installer's user agent, proxy and speed floor, and whatever is left of
// the file's deadline as its total limit.
Result<net::HttpClient> client_until(const CheckOptions& options, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    return make_error("the deadline of " + seconds_text(options.deadline) + " has passed");
  }
  auto client = create_http_client(options.timeout);
  if (!client) return client.error();
  auto config = client->config();
  config.total_timeout = left;
  return net::HttpClient(std::move(config));
}

struct Target {
  parser::Component component;
  std::string name;
  std::string file;
  bool application = false;
};

class FileCheck {
 public:
  FileCheck(Target target, CheckOptions options, fs::path download)
      : target_(std::move(target)),
        options_(std::move(options)),
        download_(std::move(download)),
        deadline_(Clock::now() + options_.deadline) {}

  asio::awaitable<std::vector<CheckLine>> run() {
    const bool complete = co_await whole_file();
    if (lines_.empty() || !lines_.front().ok) co_return std::move(lines_);
    co_await range();
    if (complete) {
      co_await digest();
      if (target_.application) {
        co_await bundle();
      } else if (lines_.back().ok) {
        // Listed only as the feed describes it: a wrong file has failed already.
        co_await layout();
      }
    }
    std::error_code ec;
    fs::remove(download_, ec);
    co_return std::move(lines_);
  }

 private:
  void add(std::string check, bool ok, std::string detail) {
    lines_.push_back({target_.name, target_.file, std::move(check), ok, std::move(detail)});
  }
  [[nodiscard]] std::uint64_t feed_size() const { return target_.component.size; }

  // The whole file as the installer asks for it, kept for the later checks. True when its whole
  // body arrived, of whatever size.
  asio::awaitable<bool> whole_file() {
    auto client = client_until(options_, deadline_);
    if (!client) {
      add("reachable", false, client.error().message);
      co_return false;
    }
    auto response = co_await client->get(install::download_address(target_.component));
    if (!response) {
      add("reachable", false, "no answer: " + response.error().message);
      co_return false;
    }
    if (response->status() != 200) {
      add("reachable", false, "the server answered " + net::status_text(response->status()));
      co_return false;
    }
    add("reachable", true, "200");

    const auto announced = response->header("content-length");
    std::ofstream out(download_, std::ios::binary | std::ios::trunc);
    if (!out) {
      add("size", false, fmt::format("cannot write {:?}", download_.string()));
      co_return false;
    }
    std::uint64_t received = 0;
    std::string buffer;
    for (;;) {
      auto chunk = co_await response->next_chunk(std::exchange(buffer, {}));
      if (!chunk) {
        add("size", false,
            fmt::format("the download broke off after {} of {} bytes: {}", received, feed_size(),
                        chunk.error().message));
        co_return false;
      }
      if (!*chunk) break;
      received += (*chunk)->size();
      // Never more than the installer would take: it stops at the feed's size.
      if (received > feed_size()) {
        add("size", false,
            fmt::format("the server sends more than the feed's {} bytes{}", feed_size(),
                        announced ? fmt::format(" (it announces {})", *announced) : ""));
        co_return false;
      }
      out.write((*chunk)->data(), static_cast<std::streamsize>((*chunk)->size()));
      buffer = std::move(**chunk);
    }
    out.close();
    if (!out) {
      add("size", false, fmt::format("cannot write {:?}", download_.string()));
      co_return false;
    }
    const std::string expected = std::to_string(feed_size());
    intact_ = received == feed_size();
    if (!intact_) {
      add("size", false,
          fmt::format("the feed says {} bytes, the server sent {}", feed_size(), received));
    } else if (announced && trim(*announced) != expected) {
      add("size", false,
          fmt::format("the feed says {} bytes, the server announces {}", feed_size(), *announced));
    } else {
      add("size", true, fmt::format("{} bytes", received));
    }
    co_return true;
  }

  // A part from the middle: 206, the exact Content-Range, and the same bytes as the whole file.
  asio::awaitable<void> range() {
    const std::uint64_t size = feed_size();
    if (size == 0) {
      add("ranges", true, "an empty file has no ranges to ask for");
      co_return;
    }
    const std::uint64_t length = std::min(kRangeLength, std::max<std::uint64_t>(1, size / 3));
    const std::uint64_t first = (size - length) / 2;
    const std::uint64_t last = first + length - 1;
    const std::string wanted = fmt::format("bytes {}-{}/{}", first, last, size);

    auto client = client_until(options_, deadline_);
    if (!client) {
      add("ranges", false, client.error().message);
      co_return;
    }
    // Named, not a temporary: GCC 12 miscompiles braced temporaries in a co_await expression.
    net::Headers headers = {{"Range", download::range_header(first, last)}};
    auto response =
        co_await client->get(install::download_address(target_.component), std::move(headers));
    if (!response) {
      add("ranges", false, "no answer to a range request: " + response.error().message);
      co_return;
    }
    if (response->status() == 200) {
      // The installer copes (one stream, no resuming), so this is worth fixing, not a failure.
      add("ranges", true,
          "the server ignores byte ranges (200 to a range request): the installer fetches the "
          "file as one stream and cannot resume it");
      lines_.back().warning = true;
      co_return;
    }
    if (response->status() != 206) {
      add("ranges", false,
          "the server answered " + net::status_text(response->status()) + " to a range request");
      co_return;
    }
    const auto given = response->header("content-range");
    if (!given) {
      add("ranges", false, fmt::format("no Content-Range in the 206 answer for {:?}", wanted));
      co_return;
    }
    if (trim(*given) != wanted) {
      add("ranges", false,
          fmt::format("Content-Range {:?} answers a request for {:?}", *given, wanted));
      co_return;
    }
    auto body = co_await response->read_all(length);
    if (!body) {
      add("ranges", false, "the range's body: " + body.error().message);
      co_return;
    }
    if (body->size() != length) {
      add("ranges", false,
          fmt::format("the server sent {} bytes for {:?}, not {}", body->size(), wanted, length));
      co_return;
    }
    if (intact_ && read_slice(first, length) != *body) {
      add("ranges", false, fmt::format("the bytes of {:?} differ from the whole file's", wanted));
      co_return;
    }
    add("ranges", true, "206 with " + wanted);
  }

  [[nodiscard]] std::string read_slice(std::uint64_t first, std::uint64_t length) const {
    std::ifstream in(download_, std::ios::binary);
    std::string out(length, '\0');
    in.seekg(static_cast<std::streamoff>(first));
    in.read(out.data(), static_cast<std::streamsize>(length));
    out.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return out;
  }

  asio::awaitable<void> digest() {
    const std::string& expected = target_.component.md5;
    if (expected.empty()) {
      // The installer takes a component without one unchecked, but never the application.
      if (target_.application) {
        add("digest", false, "the feed gives no sha512 for the application archive");
      } else {
        add("digest", true, "none in the feed, so the installer checks none");
      }
      co_return;
    }
    const std::string kind = expected.size() == 32 ? "MD5" : "SHA-512";
    const std::string computed = co_await install::feed_digest(download_.string(), expected);
    if (computed == expected) {
      add("digest", true, kind + " as in the feed");
    } else {
      add("digest", false,
          fmt::format("the feed says {} {}, the file's is {}", kind, expected, computed));
    }
  }

  asio::awaitable<void> bundle() {
    const std::string wanted = options_.app_name + ".app";
    // The tool is waited for on the blocking pool: the workers drive the other files' transfers.
    const auto entries = co_await runtime::blocking(
        [this] { return util::list_archive(download_.string(), options_.tool_dir); });
    if (!entries) {
      add("bundle", false, "7z cannot list it: " + entries.error().message);
      co_return;
    }
    const auto top = util::top_level_names(*entries);
    if (top.size() != 1 || top.front() != wanted) {
      std::string names;
      for (const auto& name : top)
        names += (names.empty() ? "" : ", ") + fmt::format("{:?}", name);
      add("bundle", false,
          fmt::format("holds {} at its top level, not {:?} alone",
                      names.empty() ? std::string("nothing") : names, wanted));
      co_return;
    }
    if (!util::is_top_level_directory(*entries, wanted)) {
      add("bundle", false, fmt::format("{:?} at its top level is not a folder", wanted));
      co_return;
    }
    add("bundle", true, fmt::format("{:?} at its top level", wanted));
  }

  // What the installer checks before unpacking a component.
  asio::awaitable<void> layout() {
    const auto entries = co_await runtime::blocking(
        [this] { return util::list_archive(download_.string(), options_.tool_dir); });
    if (!entries) {
      add("layout", false, "7z cannot list it: " + entries.error().message);
      co_return;
    }
    if (auto fault = install::component_layout_fault(*entries, target_.component.role)) {
      add("layout", false, *fault);
      co_return;
    }
    add("layout", true, fmt::format("the folder {:?} at its top level", target_.component.role));
  }

  Target target_;
  CheckOptions options_;
  fs::path download_;
  Clock::time_point deadline_;
  bool intact_ = false;  // the whole file arrived with the feed's size
  std::vector<CheckLine> lines_;
};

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
    auto check = std::make_shared<FileCheck>(targets[i], options, dir.path() / std::to_string(i));
    tasks.push_back(runtime::spawn(
        executor, [](std::shared_ptr<FileCheck> c) -> asio::awaitable<std::vector<CheckLine>> {
          co_return co_await c->run();
        }(std::move(check))));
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
    ok = ok && line.ok;
    checks.push_back({{"name", line.name},
                      {"file", line.file},
                      {"check", line.check},
                      {"ok", line.ok},
                      {"warning", line.warning},
                      {"detail", line.detail}});
  }
  const nlohmann::ordered_json doc = {{"feed", feed_url}, {"ok", ok}, {"checks", checks}};
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orbinet::feed
