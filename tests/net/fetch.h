// Blocking helpers that run a client's coroutines on the runtime, for tests.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "net/http_client.h"
#include "runtime/runtime.h"
#include "support/runtime.h"

namespace orbinet::testing {

struct Fetched {
  long status = 0;
  net::Headers headers;
  std::string body;
};

inline Result<Fetched> fetch(const net::HttpClient& client, std::string url,
                             net::Headers extra = {}) {
  return testing::block_on([](const net::HttpClient& c, std::string u,
                              net::Headers h) -> boost::asio::awaitable<Result<Fetched>> {
    auto response = co_await c.get(std::move(u), std::move(h));
    if (!response) co_return response.error();
    auto body = co_await response->read_all(std::numeric_limits<std::size_t>::max());
    if (!body) co_return body.error();
    co_return Fetched{response->status(), response->headers(), std::move(*body)};
  }(client, std::move(url), std::move(extra)));
}

}  // namespace orbinet::testing
