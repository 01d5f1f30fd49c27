// An asynchronous HTTP client over libcurl: GET with extra headers and a streamed body, and
// multipart/form-data POST. Clients are cheap values; all share one transfer engine.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"

namespace orbinet::net {

namespace asio = boost::asio;

using Headers = std::vector<std::pair<std::string, std::string>>;

// A proxy that applies to one URL scheme only; requests of the other scheme go direct.
struct ProxyRule {
  enum class Scheme { kHttp, kHttps };
  std::string address;
  Scheme applies_to = Scheme::kHttp;
  std::string variable;  // the environment variable it came from, for messages
};

// A transfer that brings in fewer than `bytes_per_second` over a whole `window` has stalled,
// though bytes still trickle in: it fails like a dropped connection. Time that a slow reader
// holds the transfer paused does not count.
struct SpeedFloor {
  long bytes_per_second = 0;
  std::chrono::seconds window{0};
};

struct ClientConfig {
  // Limit for establishing a connection.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Limit for waiting for the response headers and then for each next piece of the body,
  // restarted by every byte.
  std::optional<std::chrono::milliseconds> read_timeout;
  // Limit for the whole transfer, from its start until the body's last byte has arrived (time
  // a slow reader takes counts too).
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<SpeedFloor> speed_floor;
  std::optional<std::string> user_agent;
  // Without a rule, the run's proxy settings decide (net/proxy.h).
  std::optional<ProxyRule> proxy;
  // Certificate authorities to trust instead of the system's (a company's, or tests' own): a
  // bundle file, and a folder of hashed certificates beside the bundle.
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
  // An https:// request follows redirects to https:// only: what it fetches is not checked by a
  // digest (a feed), so its transport must not be downgraded on the way.
  bool keep_https = false;
};

struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::string> file_name;  // makes the part a file upload
};
using Form = std::vector<FormPart>;

class Transfer;

// A status as people read it: "404 Not Found"; the number alone when it has no known phrase.
std::string status_text(long status);

// The status and headers of a response; the body is read on demand and is abandoned (and its
// connection closed) when the Response is destroyed before the end.
class Response {
 public:
  Response(std::shared_ptr<Transfer> transfer, long status, Headers headers);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  [[nodiscard]] long status() const { return status_; }
  // A status from 200 to 299.
  [[nodiscard]] bool is_success() const { return status_ >= 200 && status_ <= 299; }
  // Header names in lower case, in the order received.
  [[nodiscard]] const Headers& headers() const { return headers_; }
  // The first header with this name, compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;

  // The next piece of the body as it arrived, nothing at its end, or the transfer's error.
  // While the caller does not ask, the transfer pauses (at most one piece is held). A reader
  // that hands back the previous piece as `spare` has it filled again instead of new memory.
  asio::awaitable<Result<std::optional<std::string>>> next_chunk(std::string spare = {});
  // The whole remaining body, which must not be longer than `limit` bytes: a longer one is
  // abandoned and fails.
  asio::awaitable<Result<std::string>> read_all(std::size_t limit);

 private:
  std::shared_ptr<Transfer> transfer_;
  long status_ = 0;
  Headers headers_;
};

class HttpClient {
 public:
  explicit HttpClient(ClientConfig config) : config_(std::move(config)) {}

  // Sends a GET and returns once the response headers have arrived.
  asio::awaitable<Result<Response>> get(std::string url, Headers extra = {}) const;
  // Sends a multipart/form-data POST (parts in order, no content types).
  asio::awaitable<Result<Response>> post(std::string url, Form form) const;
  // Sends a HEAD on a connection of its own, following no redirect: the answer has no body, and
  // the connection stays in the pool for the requests to come.
  asio::awaitable<Result<Response>> head(std::string url) const;

  [[nodiscard]] const ClientConfig& config() const { return config_; }

 private:
  ClientConfig config_;
};

// Checks the configuration (a proxy address curl can use) and makes a client.
Result<HttpClient> build_client(ClientConfig config);

// Whether curl can use `address` as a proxy (a scheme it knows; none means http://).
Result<void> check_proxy_address(const std::string& address);

}  // namespace orbinet::net
