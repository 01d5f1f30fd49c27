#include "install/component_download.h"

#include <optional>
#include <system_error>

#include "core/log.h"
#include "core/redact.h"
#include "download/file_name.h"
#include "download/resume.h"
#include "install/roles.h"
#include "net/client_factory.h"
#include "net/retry.h"
#include "parser/parser.h"
#include "parser/url.h"
#include "runtime/blocking.h"
#include "util/atomic_file.h"
#include "util/digest.h"
#include "util/dirs.h"

namespace orbinet::install {
namespace {

constexpr int kAttempts = 3;

spdlog::logger& log() {
  return logger(target::kMain);
}

// A file that an earlier attempt or run downloaded whole and that still has the feed's size and
// digest is used as it is: its path. A partial one is left to the download, which continues it.
boost::asio::awaitable<std::optional<std::filesystem::path>> reuse_cached(
    const parser::Component& component, const std::filesystem::path& dir,
    runtime::Sender<download::Progress>& progress) {
  if (component.md5.empty()) co_return std::nullopt;  // nothing to tell a good file by
  const auto name = download::get_file_name(download_address(component));
  if (!name) co_return std::nullopt;
  const auto path = dir / *name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) ||
      std::filesystem::file_size(path, ec) != component.size || ec ||
      download::read_resume_state(path)) {
    co_return std::nullopt;
  }
  if (co_await feed_digest(path.string(), component.md5) != component.md5) {
    log().info("{} in the cache does not match, downloading it again", component.role);
    co_return std::nullopt;
  }
  log().info("{} already downloaded: {}", component.role, path.string());
  download::Progress whole{component.role, component.size, component.size};
  (void)co_await progress.send(std::move(whole));
  co_return path;
}

// Whether the backup feed's entry may give `component` its digest. An empty digest would turn
// the check off. Under a key the entry must describe the very file the signed feed listed:
// another release's digest could let an older file in under the new version.
Result<parser::Component> same_release(const parser::Component& component,
                                       parser::Component alternate, bool signed_feeds) {
  if (alternate.md5.empty()) return make_error(ErrorKind::kBadInput, "it gives no digest");
  if (signed_feeds && (alternate.version != component.version || alternate.size != component.size ||
                       alternate.url != component.url)) {
    return make_error(
        ErrorKind::kBadInput,
        fmt::format("it lists {} {} ({} bytes, {}), not this component", alternate.role,
                    alternate.version, alternate.size, alternate.url));
  }
  return alternate;
}

}  // namespace

std::string download_address(const parser::Component& component) {
  // A query of the publisher's own (a signature, a token) already names this copy, and must
  // reach the server exactly as written.
  if (parser::has_query(component.url)) return component.url;
  return component.url + "?t=" + component.version;
}

boost::asio::awaitable<std::string> feed_digest(std::string path, std::string expected) {
  const auto digest = co_await runtime::blocking([&] {
    return util::digest_kind_of(expected) == util::DigestKind::kMd5 ? util::calc_md5(path, false)
                                                                    : util::calc_sha512(path, true);
  });
  co_return digest ? *digest : std::string();
}

namespace {

// The same wrong file twice: perhaps the feed is stale, and the backup feed may know better.
// Its digest is taken only when it describes this very component.
boost::asio::awaitable<void> take_backup_digest(const parser::Component& component,
                                                const net::HttpClient& client,
                                                const std::string& alternate_feed_url,
                                                const parser::FeedTrust& trust,
                                                LocalComponent& result) {
  auto alternate =
      co_await parser::get_alternate_component(client, alternate_feed_url, component.role, trust);
  if (alternate) alternate = same_release(component, *alternate, !trust.keys.empty());
  if (alternate) {
    log().info("{} get md5 from alternate url: {}", component.role, alternate->md5);
    result.md5 = alternate->md5;
    co_return;
  }
  log().error("get md5 from alternate url error");
  log().info("the backup feed's {} is not taken: {}", component.role, alternate.error().message);
  if (parser::is_signature_refusal(alternate.error())) result.feed_refusal = alternate.error();
}

// Up to kAttempts downloads into `dir`, each checked against the digest known by then; `result`
// gets the path of a good one, or why the last one failed.
boost::asio::awaitable<void> download_attempts(
    const parser::Component& component, const net::HttpClient& client,
    const std::filesystem::path& dir, const std::string& alternate_feed_url,
    const parser::FeedTrust& trust, runtime::Sender<download::Progress>& progress,
    const ComponentLimits& limits, LocalComponent& result) {
  std::string previous_wrong;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    log().debug("try download {}/{} {}", attempt, kAttempts, component.role);
    // The digest is taken as the bytes arrive: little is left to hash after the last one.
    auto file = co_await download::download_file(component.role, download_address(component),
                                                 client, dir, {}, progress,
                                                 {.expected_size = component.size,
                                                  .verified = !result.md5.empty(),
                                                  .unknown_size_limit = limits.unknown_size,
                                                  .digest = util::digest_kind_of(result.md5)});
    if (!file) {
      log().error("Failed to download {}/{} {}: {}", attempt, kAttempts,
                  redact_address(component.url), file.error().message);
      if (file.error().is_local() || file.error().kind == ErrorKind::kProxy) {
        result.local_failure = file.error();
      }
      result.failure = file.error();
      // A 404 stays a 404 and a full disk stays full: another attempt would only repeat it.
      // A server that asked for time has had its waits within the download's own attempts.
      if (net::decide_retry(file.error(), attempt).kind != net::RetryKind::kAtOnce) co_return;
      continue;
    }
    if (result.md5.empty() || file->digest == result.md5) {
      result.path = std::move(file->path);
      result.failure.reset();
      co_return;
    }
    const std::string computed = std::move(file->digest);
    log().info("{} md5 not match: {} != {}", component.role, computed, result.md5);
    result.failure = make_error(ErrorKind::kDigest, "its digest is not the one the feed gives");
    // Whatever was continued or kept is suspect now: the next attempt fetches it all.
    download::forget_resume_state(file->path);
    if (!previous_wrong.empty() && previous_wrong == computed) {
      co_await take_backup_digest(component, client, alternate_feed_url, trust, result);
    } else {
      previous_wrong = computed;
    }
  }
}

}  // namespace

boost::asio::awaitable<LocalComponent> download_componment(
    parser::Component component, std::filesystem::path cache_dir, std::string alternate_feed_url,
    parser::FeedTrust trust, runtime::Sender<download::Progress> progress, ComponentLimits limits) {
  LocalComponent result{.role = component.role,
                        .version = component.version,
                        .size = component.size,
                        .md5 = component.md5,
                        .path = std::nullopt};
  log().info("start download component {} {}, url: {} md5: {}", component.role, component.version,
             redact_address(component.url), component.md5);
  auto client = create_http_client(limits.timeout, limits.speed_floor);
  // Each component has a folder of its own in the cache, so that no two can share a file
  // whatever their addresses end in.
  const auto safe = check_role(component.role);
  const auto dir = safe ? util::make_real_dir(cache_dir / component.role)
                        : Result<std::filesystem::path>(safe.error());
  // What a killed run was writing there is of no use: its resume state is written whole or not.
  if (dir) util::remove_abandoned_temporaries(*dir);
  if (!client) {
    log().error("Failed to build request client: {}", client.error().message);
    result.failure = client.error();
  } else if (!dir) {
    log().error("Failed to prepare the download folder: {}", dir.error().message);
    result.failure = dir.error();
  } else if (const auto cached = co_await reuse_cached(component, *dir, progress)) {
    result.path = cached->string();
  } else {
    co_await download_attempts(component, *client, *dir, alternate_feed_url, trust, progress,
                               limits, result);
  }
  if (!result.path) result.file = parser::display_name(component.url);
  log().info("end download component {}", component.role);
  co_return result;
}

std::uint64_t calc_totol_download_size(const parser::Config& config) {
  std::uint64_t total = 0;
  for (const auto& component : config.componments)
    total += component.size;
  return total;
}

}  // namespace orbinet::install
