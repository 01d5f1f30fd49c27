#include <algorithm>
#include <memory>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/env.h"
#include "core/log.h"
#include "core/redact.h"
#include "core/text.h"
#include "net/proxy.h"
#include "net/url.h"
#include "runtime/async_mutex.h"
#include "runtime/blocking.h"

namespace orbinet::net {
namespace {

// scheme://host:port of `url`, and the address the system is asked about: the same with the
// path but without the query (a download's "?t=" changes on every attempt).
std::optional<std::pair<std::string, std::string>> origin_of(const std::string& url) {
  const auto parsed = Url::parse(url);
  if (!parsed) return std::nullopt;
  const auto scheme = parsed->part(UrlPart::kScheme).value_or("");
  const auto host = parsed->part(UrlPart::kHost).value_or("");
  const auto port = parsed->part(UrlPart::kPort).value_or("");
  const auto path = parsed->part(UrlPart::kPath).value_or("");
  auto origin = scheme + "://" + host + ":" + port;
  return std::pair{origin, scheme + "://" + host + ":" + port + path};
}

// The system's answer as curl takes it: direct as an empty proxy, the "socks://" of old
// settings as SOCKS 5; nothing for a scheme curl does not know.
std::optional<std::string> curl_proxy(const std::string& answer) {
  if (answer == "direct://") return std::string();
  auto address = answer.starts_with("socks://") ? "socks5://" + answer.substr(8) : answer;
  if (!check_proxy_address(address)) return std::nullopt;
  return address;
}

// Fetched directly, as the system's PAC runner fetches it.
boost::asio::awaitable<std::optional<std::string>> pac_problem(const std::string& url,
                                                               ClientConfig config) {
  // A rule with an empty address sends either scheme direct, and asks the system nothing.
  config.proxy = ProxyRule{.address = {}, .applies_to = ProxyRule::Scheme::kHttp, .variable = {}};
  const HttpClient direct(std::move(config));
  auto response = co_await direct.get(url);
  if (!response) co_return "it cannot be fetched: " + response.error().message;
  if (!response->is_success()) {
    co_return "it cannot be fetched: the server answered " + std::to_string(response->status());
  }
  // A proxy script is never that long.
  constexpr std::size_t kLimit = std::size_t{1} << 20U;
  auto body = co_await response->read_all(kLimit);
  if (!body) co_return "it cannot be fetched: " + body.error().message;
  if (body->find("FindProxyForURL") == std::string::npos) {
    co_return "it is not a proxy auto-configuration file (it defines no FindProxyForURL)";
  }
  co_return std::nullopt;
}

std::string source_of(const SystemProxies& answer) {
  if (!answer.pac_url) return answer.source;
  return answer.source + " (the auto-configuration file " + redact_address(*answer.pac_url) + ")";
}

}  // namespace

bool proxy_unreachable(const Route& route, long curl_code, long connect_code) {
  if (!route.through_proxy() || connect_code != 0) return false;
  return curl_code == CURLE_COULDNT_RESOLVE_PROXY || curl_code == CURLE_COULDNT_CONNECT;
}

bool environment_names_a_proxy() {
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    if (env_text(name)) return true;
  }
  return false;
}

void ProxyRoutes::configure(ProxySettings settings) {
  const std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  answers_.clear();
  pac_files_.clear();
  unreachable_.clear();
}

std::optional<ProxyCredentials> ProxyRoutes::credentials() const {
  const std::lock_guard lock(mutex_);
  return settings_.credentials;
}

std::vector<Route> ProxyRoutes::ordered(const SystemProxies& answer) const {
  std::vector<Route> first;
  std::vector<Route> last;
  for (const auto& proxy : answer.proxies) {
    auto address = curl_proxy(proxy);
    if (!address) {
      logger(target::kMain)
          .warn("the proxy {} from {} is not one that can be used", redact_address(proxy),
                answer.source);
      continue;
    }
    Route route{.proxy = std::move(*address), .source = source_of(answer)};
    (unreachable_.contains(*route.proxy) ? last : first).push_back(std::move(route));
  }
  first.insert(first.end(), std::make_move_iterator(last.begin()),
               std::make_move_iterator(last.end()));
  if (first.empty()) first.push_back(Route{.proxy = std::string(), .source = source_of(answer)});
  return first;
}

boost::asio::awaitable<Result<std::vector<Route>>> ProxyRoutes::routes(const ClientConfig& config,
                                                                       const std::string& url) {
  SystemProxyLookup lookup;
  {
    const std::lock_guard lock(mutex_);
    if (settings_.address) {
      co_return std::vector<Route>{
          Route{.proxy = *settings_.address, .source = std::string(kCommandLineSource)}};
    }
    lookup = settings_.system;
  }
  if (config.proxy) {
    const bool https = ascii_iequals(std::string_view(url).substr(0, 8), "https://");
    const bool applies = https == (config.proxy->applies_to == ProxyRule::Scheme::kHttps);
    // An empty proxy makes curl go direct and ignore the proxy environment variables.
    co_return std::vector<Route>{
        Route{.proxy = applies ? config.proxy->address : std::string(),
              .source = "the environment (" + config.proxy->variable + ")"}};
  }
  if (!lookup || environment_names_a_proxy()) {
    co_return std::vector<Route>{Route{.proxy = std::nullopt, .source = "the environment"}};
  }
  const auto origin = origin_of(url);
  if (!origin) co_return std::vector<Route>{Route{.proxy = std::string(), .source = {}}};
  std::shared_ptr<runtime::AsyncMutex> turn;
  {
    const std::lock_guard lock(mutex_);
    if (auto it = answers_.find(origin->first); it != answers_.end()) co_return ordered(it->second);
    auto& asking = asking_[origin->first];
    if (!asking) asking = std::make_shared<runtime::AsyncMutex>();
    turn = asking;
  }
  // Requests to one server at once (the feed and the connections opened beside it) wait for
  // one answer: each lookup starts a helper process and holds a thread of the blocking pool.
  const auto asked = co_await turn->scoped_lock();
  {
    const std::lock_guard lock(mutex_);
    if (auto it = answers_.find(origin->first); it != answers_.end()) co_return ordered(it->second);
  }
  auto answer = co_await runtime::blocking([&] { return lookup(origin->second); });
  if (!answer) co_return answer.error();
  if (answer->pac_url) {
    // GCC 12 mishandles co_await inside a condition: kept a statement.
    auto usable = co_await check_pac_file(*answer, config);
    if (!usable) co_return usable.error();
  }
  // The desktop's settings may hold the proxy's credentials: never in the log.
  std::vector<std::string> shown;
  for (const auto& proxy : answer->proxies)
    shown.push_back(redact_address(proxy));
  logger(target::kMain)
      .info("proxies for {} from {}: {}", origin->first, source_of(*answer),
            fmt::join(shown, ", "));
  const std::lock_guard lock(mutex_);
  // Two requests may have asked at once; the first answer stays.
  const auto& kept = answers_.emplace(origin->first, std::move(*answer)).first->second;
  co_return ordered(kept);
}

boost::asio::awaitable<Result<void>> ProxyRoutes::check_pac_file(const SystemProxies& answer,
                                                                 const ClientConfig& config) {
  const auto& url = *answer.pac_url;
  {
    const std::lock_guard lock(mutex_);
    if (auto it = pac_files_.find(url); it != pac_files_.end()) {
      if (it->second) co_return *it->second;
      co_return Result<void>();
    }
  }
  std::optional<Error> failure;
  const auto problem = co_await pac_problem(url, config);
  if (problem) {
    failure =
        make_error(ErrorKind::kProxy,
                   fmt::format("the proxy auto-configuration file {} from {} cannot be used: {}",
                               redact_address(url), answer.source, *problem));
  }
  const std::lock_guard lock(mutex_);
  pac_files_.emplace(url, failure);
  if (failure) co_return *failure;
  co_return Result<void>();
}

void ProxyRoutes::unreachable(const std::string& proxy) {
  const std::lock_guard lock(mutex_);
  unreachable_.insert(proxy);
}

Error explain_failure(const Route& route, const Error& failure, long curl_code, long connect_code) {
  if (!route.through_proxy() || failure.kind == ErrorKind::kCancelled) return failure;
  const auto proxy = redact_address(*route.proxy);
  if (connect_code == 407) return credentials_refused(route);
  if (connect_code != 0 && (connect_code < 200 || connect_code > 299)) {
    return make_error(ErrorKind::kProxy,
                      fmt::format("the proxy {} from {} refused the connection ({}): {}", proxy,
                                  route.source, connect_code, failure.message));
  }
  if (proxy_unreachable(route, curl_code, connect_code)) {
    return make_error(ErrorKind::kProxy, fmt::format("the proxy {} from {} cannot be reached: {}",
                                                     proxy, route.source, failure.message));
  }
  // A proxy that drops the connection or stalls looks like any broken answer: the user is told
  // which way the request went.
  if (failure.kind == ErrorKind::kNetwork) {
    return make_error(ErrorKind::kProxy,
                      fmt::format("the request through the proxy {} from {} failed: {}", proxy,
                                  route.source, failure.message));
  }
  return failure;
}

Error credentials_refused(const Route& route) {
  auto error = make_error(
      ErrorKind::kProxy,
      fmt::format("the proxy {} from {} asks for credentials (407 Proxy Authentication Required): "
                  "none were given or they were refused",
                  redact_address(route.proxy.value_or("")), route.source));
  error.status = 407;  // no other attempt can mend it
  return error;
}

}  // namespace orbinet::net
