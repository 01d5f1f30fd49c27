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

// `timeout` sets both the connect and the read timeout (30 s when absent). Tests pass a
// shorter duration through the second overload.
Result<net::HttpClient> create_http_client(std::optional<std::uint64_t> timeout_seconds);
Result<net::HttpClient> create_http_client(std::chrono::milliseconds timeout);

}  // namespace orbinet
