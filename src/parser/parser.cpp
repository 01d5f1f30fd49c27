#include "parser/parser.h"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "core/log.h"
#include "core/redact.h"
#include "net/retry.h"
#include "parser/feed_cache.h"
#include "parser/feed_yaml.h"
#include "parser/signature.h"
#include "parser/text_decode.h"
#include "parser/trust.h"
#include "parser/url.h"
#include "runtime/spawn.h"
#include "runtime/task_scope.h"

namespace orbinet::parser {
namespace {

spdlog::logger& log() {
  return logger(target::kParser);
}

constexpr int kAttempts = 2;

// Picks the address that relative ones are resolved against: url first, then backup_url. With an
// empty backup the placeholder stands in, so relative entries can still be made absolute; a backup
// that is present but not absolute is an error instead.
Result<std::string> choose_base(const std::string& url, const std::string& backup_url) {
  if (is_absolute_url(url)) return url;
  if (backup_url.empty()) return std::string(kPlaceholderBase);
  if (is_absolute_url(backup_url)) return backup_url;
  return make_error(ErrorKind::kBadInput, "neither the feed address \"" + url +
                                              "\" nor the backup address \"" + backup_url +
                                              "\" is an absolute URL");
}

// Makes every address absolute and appends the main installer file as a component.
Result<Config> process(Config config, const std::string& base) {
  if (config.files.empty()) {
    return make_error(ErrorKind::kBadInput,
                      "the feed lists no files, so it has no main installer file");
  }
  auto& main_file = config.files.front();
  auto main_url = convert_to_absolute_url(base, main_file.url);
  if (!main_url) return main_url.error();
  main_file.url = std::move(*main_url);
  config.componments.push_back(Component{.role = std::string(kInstallerRole),
                                         .version = config.version,
                                         .url = main_file.url,
                                         .md5 = main_file.sha512,
                                         .size = main_file.size,
                                         .chunks = main_file.chunks});
  for (auto& component : config.componments) {
    auto url = convert_to_absolute_url(base, component.url);
    if (!url) return url.error();
    component.url = std::move(*url);
    if (component.chunks) {
      auto index_url = convert_to_absolute_url(base, component.chunks->url);
      if (!index_url) return index_url.error();
      component.chunks->url = std::move(*index_url);
    }
  }
  return config;
}

// Two attempts, as for the feed; a body past `limit` or the deadline is no answer, and so, with
// `success_only`, is a status outside 2xx: an error page is not a feed.
asio::awaitable<Result<FeedAnswer>> fetch_bounded(const net::HttpClient& client,
                                                  const std::string& url, std::size_t limit,
                                                  net::Headers headers = {},
                                                  bool success_only = false) {
  auto config = client.config();
  config.keep_https = true;
  if (!config.total_timeout || *config.total_timeout > kFeedDeadline) {
    config.total_timeout = kFeedDeadline;
  }
  const net::HttpClient bounded(std::move(config));
  Error failure = make_error("no attempt made");
  // Each failure names the address, except a proxy's, which names the proxy.
  const auto unread = [&url](const Error& why) {
    return why.kind == ErrorKind::kProxy ? why : why.prefixed(url + " could not be read: ");
  };
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto response = co_await bounded.get(url, headers);
    if (!response) {
      log().info("{} / {}, get {} error {}", attempt, kAttempts, redact_address(url),
                 response.error().message);
      failure = unread(response.error());
      continue;
    }
    if (success_only && !response->is_success()) {
      failure = net::answer_error(*response);
      failure.message = url + " answered " + net::status_text(response->status());
      log().info("{} / {}, get {} error: it answered {}", attempt, kAttempts, redact_address(url),
                 net::describe_answer(*response));
      // A server that asks for time gets it before the second attempt.
      if (attempt < kAttempts)
        co_await net::wait_as_asked(net::decide_retry(failure, attempt), url, log());
      continue;
    }
    // GCC 12 mishandles co_await inside a conditional expression: keep it a statement.
    auto body = co_await response->read_all(limit);
    if (body) {
      co_return FeedAnswer{std::move(*body), response->header("content-type"), response->status()};
    }
    log().info("{} / {}, get {} error {}", attempt, kAttempts, redact_address(url),
               body.error().message);
    failure = unread(body.error());
  }
  co_return failure;
}

Error refuse_feed(const std::string& url, const std::string& why) {
  return make_error(ErrorKind::kSignature, "the feed " + url + " has no valid signature: " + why);
}

struct FeedAndSignature {
  Result<FeedAnswer> answer;
  std::optional<Result<FeedAnswer>> signature;  // when asked for and the feed answered
};

asio::awaitable<FeedAndSignature> feed_and_signature(
    const net::HttpClient& client, const std::string& url,
    std::optional<runtime::Task<Result<FeedAnswer>>>& sig) {
  auto answer = co_await fetch_feed_answer(client, url);
  std::optional<Result<FeedAnswer>> first_sig;
  if (sig && answer) {
    auto joined = co_await sig->join();
    first_sig = joined ? std::move(*joined) : Result<FeedAnswer>(joined.error());
  }
  co_return FeedAndSignature{std::move(answer), std::move(first_sig)};
}

// The feed at `url` when it is one to install: any answer without keys, a signed one that the
// trust allows with them. A refusal is logged and, like a proxy that stood in the way, kept in
// `refusals` for the error that ends the install; a feed that is not a feed at all ends it at
// once.
asio::awaitable<std::optional<Result<Config>>> usable_feed(
    const net::HttpClient& client, const std::string& url, const std::string& base_url,
    const std::string& backup_url, const FeedTrust& trust, std::vector<Error>& refusals) {
  // The signature is asked for beside the feed, not after it: one round trip, not two.
  runtime::TaskScope scope(runtime::context_of(co_await asio::this_coro::executor));
  const auto sig_url = with_path_suffix(url, kSignatureSuffix);
  std::optional<runtime::Task<Result<FeedAnswer>>> sig;
  if (!trust.keys.empty() && sig_url) {
    sig.emplace(scope.spawn(fetch_bounded(client, *sig_url, kSignatureSizeLimit)));
  }
  // The signature's task is joined however the feed's request ends, a cancelled one included.
  auto both = feed_and_signature(client, url, sig);
  auto [answer, first_sig] = co_await scope.run_and_close(std::move(both));
  if (!answer) {
    // What each feed answered is what the user is told when none is left.
    refusals.push_back(answer.error());
    co_return std::nullopt;
  }
  const auto signed_by =
      co_await check_feed_signature(client, url, *answer, trust.keys, std::move(first_sig));
  Result<void> trusted = signed_by ? Result<void>() : Result<void>(signed_by.error());
  std::optional<Result<Config>> config;
  if (trusted) {
    config = read_feed(*answer, base_url, backup_url, !trust.keys.empty());
    if (!*config) co_return config;
    trusted = check_feed_trust(**config, url, trust, std::chrono::system_clock::now());
  }
  if (!trusted) {
    log().warn("{}", trusted.error().message);
    refusals.push_back(trusted.error());
    co_return std::nullopt;
  }
  co_return config;
}

// Which failure names the whole: a refused signature (that feed was had and is not to be
// trusted), then a proxy in the way, then a server's answer, then no answer.
int weight(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kSignature:
      return 3;
    case ErrorKind::kProxy:
      return 2;
    case ErrorKind::kServerAnswer:
      return 1;
    default:
      return 0;
  }
}

Error no_feed(const std::vector<Error>& refusals) {
  std::string message = "get yml info failure";
  ErrorKind kind = ErrorKind::kNetwork;
  std::vector<std::string> told;
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    // The backup feed behind the same proxy fails the same way: once is enough.
    if (std::find(told.begin(), told.end(), refusals[i].message) == told.end()) {
      message += (told.empty() ? ": " : "; ") + refusals[i].message;
      told.push_back(refusals[i].message);
    }
    if (weight(refusals[i].kind) > weight(kind)) kind = refusals[i].kind;
  }
  return make_error(kind, message);
}

}  // namespace

asio::awaitable<Result<FeedAnswer>> fetch_feed_answer(const net::HttpClient& client,
                                                      const std::string& url) {
  co_return co_await fetch_bounded(client, url, kFeedSizeLimit, {}, true);
}

asio::awaitable<Result<std::string>> check_feed_signature(
    const net::HttpClient& client, const std::string& url, FeedAnswer& answer, const FeedKeys& keys,
    std::optional<Result<FeedAnswer>> first_signature) {
  if (keys.empty()) co_return std::string();
  auto sig_url = with_path_suffix(url, kSignatureSuffix);
  if (!sig_url) co_return refuse_feed(url, sig_url.error().message);
  // Two files cannot change at once: a cache, or a publish under way, may pair one's old copy
  // with the other's new one. A mismatch asks both once more, past any cache, before refusing.
  for (int round = 1;; ++round) {
    const net::Headers fresh =
        round == 1 ? net::Headers{}
                   : net::Headers{{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
    if (round > 1) {
      auto again = co_await fetch_bounded(client, url, kFeedSizeLimit, fresh, true);
      if (!again) co_return refuse_feed(url, "asked again, " + again.error().message);
      answer = std::move(*again);
    }
    // The first round's may have been asked for beside the feed. (GCC 12 mishandles co_await
    // inside a conditional expression: statements.)
    std::optional<Result<FeedAnswer>> sig;
    if (round == 1 && first_signature) {
      sig = std::move(*first_signature);
    } else {
      sig = co_await fetch_bounded(client, *sig_url, kSignatureSizeLimit, fresh);
    }
    const Result<FeedAnswer>& got = *sig;
    if (!got) {
      // The failure names the signature's address, or the proxy in the way.
      co_return refuse_feed(
          url, got.error().kind == ErrorKind::kProxy
                   ? "its signature " + *sig_url + " could not be read: " + got.error().message
                   : "its signature " + got.error().message);
    }
    if (got->status < 200 || got->status > 299) {
      co_return refuse_feed(
          url, "its signature " + *sig_url + " answered status " + std::to_string(got->status));
    }
    auto valid = keys.verify(answer.body, got->body);
    if (valid) {
      log().info("the feed {} is signed by {}", redact_address(url), *valid);
      co_return std::move(*valid);
    }
    if (round == 2) {
      co_return refuse_feed(url,
                            "its signature " + *sig_url + " is refused: " + valid.error().message);
    }
    log().info("the feed {} does not match its signature {}: asking both again",
               redact_address(url), redact_address(*sig_url));
  }
}

bool is_signature_refusal(const Error& error) {
  return error.kind == ErrorKind::kSignature;
}

Result<Config> read_feed(const FeedAnswer& answer, const std::string& url,
                         const std::string& backup_url, bool signed_bytes) {
  // Signed bytes are read as they were signed: the Content-Type is not signed.
  auto decoded =
      decode_config(decode_body(answer.body, signed_bytes ? std::nullopt : answer.content_type));
  if (!decoded) return decoded.error();
  auto base = choose_base(url, backup_url);
  if (!base) return base.error();
  return process(std::move(*decoded), *base);
}

asio::awaitable<Result<Config>> parse_yml(const net::HttpClient& client, std::string url,
                                          std::string backup_url, FeedTrust trust) {
  log().info("start get feed info from {}", redact_address(url));
  std::vector<Error> refusals;
  auto config = co_await usable_feed(client, url, url, backup_url, trust, refusals);
  if (!config) {
    if (backup_url.empty()) co_return no_feed(refusals);
    log().info("try to use {}", redact_address(backup_url));
    config = co_await usable_feed(client, backup_url, url, backup_url, trust, refusals);
    if (!config) co_return no_feed(refusals);
  }
  if (!*config) co_return config->error();
  log().info("parse {} finish, verison {}, component count {}", redact_address(url),
             (*config)->version, (*config)->componments.size());
  auto& cache = FeedCache::of(co_await asio::this_coro::executor);
  co_await cache.put(url, **config);
  co_return std::move(**config);
}

asio::awaitable<std::optional<Config>> get_config_from_map(std::string url) {
  auto& cache = FeedCache::of(co_await asio::this_coro::executor);
  co_return co_await cache.get(std::move(url));
}

asio::awaitable<Result<Component>> get_alternate_component(const net::HttpClient& client,
                                                           std::string url, std::string role,
                                                           FeedTrust trust) {
  if (!co_await get_config_from_map(url)) {
    auto parsed = co_await parse_yml(client, url, "", std::move(trust));
    // A refused signature is worth telling; what else went wrong the feed's own log lines say.
    if (!parsed && is_signature_refusal(parsed.error())) {
      co_return parsed.error();
    }
    if (!parsed) co_return make_error(parsed.error().kind, "get yml info failure");
  }
  // Serves both paths: after a miss, parse_yml has stored its result under this same key, which is
  // why url was copied to it and not moved.
  const auto config = co_await get_config_from_map(url);
  if (!config) co_return make_error(ErrorKind::kBadInput, "not found");
  for (const auto& component : config->componments) {
    // When a role occurs twice the first match wins; process appends its own component after those
    // the feed lists.
    if (component.role == role) {
      log().info("found alternate component {}, md5 {}", role, component.md5);
      co_return component;
    }
  }
  co_return make_error(ErrorKind::kBadInput, "not found");
}

}  // namespace orbinet::parser
