// The one place feed and download clients are made: fixed user agent, both timeouts, and a
// proxy chosen from the environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "net/http_client.h"

namespace orbinet {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Orbinet/0.0.1";

inline constexpr std::uint64_t kDefaultTimeoutSeconds = 30;

// Slower than this for this long, a transfer has stalled: a server that drips bytes must not
// hold an install for ever.
inline constexpr net::SpeedFloor kSpeedFloor{.bytes_per_second = 1024,
                                             .window = std::chrono::seconds(60)};

// The proxy the environment's variables give, by the factory's rule: HTTP_PROXY (or http_proxy)
// for plain HTTP only, else HTTPS_PROXY (or https_proxy) for HTTPS only.
std::optional<net::ProxyRule> proxy_from_environment();

// `timeout` sets both the connect and the read timeout (30 s when absent). Tests pass a
// shorter duration and speed floor through the second overload.
Result<net::HttpClient> create_http_client(std::optional<std::uint64_t> timeout_seconds);
Result<net::HttpClient> create_http_client(std::chrono::milliseconds timeout,
                                           net::SpeedFloor floor = kSpeedFloor);

}  // namespace orbinet
