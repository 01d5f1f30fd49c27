// Fetching, parsing and caching release feeds.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "net/http_client.h"
#include "parser/feed.h"
#include "parser/signature.h"
#include "parser/trust.h"

namespace orbinet::parser {

namespace asio = boost::asio;

// A feed larger than this is no feed: real ones are a few kilobytes. The limit is what a hostile
// server can make the installer hold, so it is no larger than it needs to be.
inline constexpr std::size_t kFeedSizeLimit = std::size_t{8} << 20U;
// The longest one feed request may take, body included; a client with a shorter total limit
// keeps its own.
inline constexpr std::chrono::milliseconds kFeedDeadline = std::chrono::minutes(2);

// A feed's answer: its body, its Content-Type and its status.
struct FeedAnswer {
  std::string body;
  std::optional<std::string> content_type;
  long status = 0;
};

// A GET with two attempts and no pause between them. An attempt answered outside 2xx, or whose
// body breaks off, runs past kFeedSizeLimit or past the deadline, gives no answer; without one,
// the last attempt's failure says why.
asio::awaitable<Result<FeedAnswer>> fetch_feed_answer(const net::HttpClient& client,
                                                      const std::string& url);

// Whether the feed's answer from `url` is signed by one of `keys`, by a signature in the .sig at
// `url` with ".sig" added to its path. A mismatch asks both once more, past caches, and may
// replace `answer` with the second copy. Gives the key that signed it (empty without keys). The
// error names the feed and says "signature". `first_signature`: the .sig already asked for
// beside the feed, used as the first round's.
asio::awaitable<Result<std::string>> check_feed_signature(
    const net::HttpClient& client, const std::string& url, FeedAnswer& answer, const FeedKeys& keys,
    std::optional<Result<FeedAnswer>> first_signature = std::nullopt);

// Whether the error is a refused feed: check_feed_signature's or check_feed_trust's, alone or as
// what parse_yml gives.
bool is_signature_refusal(const Error& error);

// An answer decoded, parsed and processed as parse_yml does it, relative addresses resolved
// against `url` (or `backup_url` when `url` is not absolute). Signed bytes are read as UTF-8 (or
// by their byte-order mark) whatever the Content-Type says. Nothing is cached.
Result<Config> read_feed(const FeedAnswer& answer, const std::string& url,
                         const std::string& backup_url, bool signed_bytes);

// Fetches (falling back to `backup_url` when `url` gives no response, or no answer the trust
// allows), decodes, parses and processes the feed: every address absolute, the main installer
// file appended as the component "installer". The result is cached under `url`.
asio::awaitable<Result<Config>> parse_yml(const net::HttpClient& client, std::string url,
                                          std::string backup_url, FeedTrust trust);

// A copy of the cached feed for exactly this address text.
asio::awaitable<std::optional<Config>> get_config_from_map(std::string url);

// The component `role` as the feed at `url` describes it (from the cache, or fetched and held
// to the trust).
asio::awaitable<Result<Component>> get_alternate_component(const net::HttpClient& client,
                                                           std::string url, std::string role,
                                                           FeedTrust trust);

}  // namespace orbinet::parser
