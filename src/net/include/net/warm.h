// Connections opened ahead of the requests that will need them.
#pragma once

#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "net/http_client.h"

namespace orbinet::net {

// Opens `count` more connections to the server of `url` now, each by a HEAD of `url`, and leaves
// them to the engine's pool: the files a feed lists are most often on the feed's own server, and
// each finds one ready instead of waiting a round trip (two with TLS) for its own after the
// feed. Nobody waits for them; one that fails costs nothing but its attempt.
void warm_connections(const boost::asio::any_io_executor& ex, const HttpClient& client,
                      const std::string& url, int count);

}  // namespace orbinet::net
