#include "net/client_factory.h"

#include <algorithm>

#include "core/env.h"
#include "core/log.h"
#include "core/redact.h"

namespace orbinet {
namespace {

struct Found {
  std::string value;
  std::string variable;
};

std::optional<Found> first_env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto v = env_text(name)) return Found{std::move(*v), name};
  }
  return std::nullopt;
}

}  // namespace

std::optional<net::ProxyRule> proxy_from_environment() {
  // A plain HTTP proxy wins, and then HTTPS requests go direct.
  if (auto http = first_env("HTTP_PROXY", "http_proxy")) {
    return net::ProxyRule{std::move(http->value), net::ProxyRule::Scheme::kHttp,
                          std::move(http->variable)};
  }
  if (auto https = first_env("HTTPS_PROXY", "https_proxy")) {
    return net::ProxyRule{std::move(https->value), net::ProxyRule::Scheme::kHttps,
                          std::move(https->variable)};
  }
  return std::nullopt;
}

Result<net::HttpClient> create_http_client(std::chrono::milliseconds timeout,
                                           net::SpeedFloor floor) {
  net::ClientConfig config;
  auto& log = logger(target::kMain);
  // The logged address hides credentials; the client gets the real value.
  config.proxy = proxy_from_environment();
  if (config.proxy) {
    log.info("use {} proxy: {}",
             config.proxy->applies_to == net::ProxyRule::Scheme::kHttp ? "http" : "https",
             redact_address(config.proxy->address));
  }
  // A company's or a test's certificate authority, as OpenSSL and curl name it; the system's
  // store otherwise.
  if (auto file = first_env("SSL_CERT_FILE", "CURL_CA_BUNDLE"))
    config.ca_file = std::move(file->value);
  if (auto dir = env_text("SSL_CERT_DIR")) config.ca_dir = std::move(*dir);
  config.connect_timeout = timeout;
  config.read_timeout = timeout;
  config.speed_floor = floor;
  config.user_agent = std::string(kUserAgent);
  std::string variable = config.proxy ? config.proxy->variable : std::string();
  auto client = net::build_client(std::move(config));
  if (!client && !variable.empty()) {
    // The user must learn where the address came from to mend it.
    return make_error(ErrorKind::kProxy,
                      client.error().message + " (from the environment, " + variable + ")");
  }
  return client;
}

Result<net::HttpClient> create_http_client(std::optional<std::uint64_t> timeout_seconds) {
  // Clamped so that absurd values cannot overflow the millisecond count.
  constexpr std::uint64_t kMaxSeconds = 365ULL * 24 * 3600;
  const auto seconds = std::min(timeout_seconds.value_or(kDefaultTimeoutSeconds), kMaxSeconds);
  return create_http_client(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

}  // namespace orbinet
