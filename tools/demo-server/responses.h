// The demo server's answers: a file below the root, streamed in chunks with its ranges, and short
// bodies; each says how it went for the request's log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>

namespace orbinet::demo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Request = http::request<http::string_body>;
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Long enough for a client that pauses a transfer while it drains its own queues.
inline constexpr auto kIdleTimeout = std::chrono::seconds(60);

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct Opened {
  unsigned status = 0;
  std::unique_ptr<File> file;
  std::uint64_t size = 0;
};

// Symlinks are followed only while they stay inside the root, so a link cannot publish the
// rest of the file system.
Opened open_below(const std::string& root, const std::string& relative);

struct Outcome {
  unsigned status = 0;
  std::uint64_t body_bytes = 0;
  bool keep_alive = false;
  std::string failure;
};

asio::awaitable<Outcome> send_response(beast::tcp_stream& stream, const Request& req,
                                       http::response<http::string_body> res);
asio::awaitable<Outcome> send_body(beast::tcp_stream& stream, const Request& req, unsigned status,
                                   std::string_view type, std::string body);
// A status and its reason as plain text, with one extra header when given.
asio::awaitable<Outcome> send_text(beast::tcp_stream& stream, const Request& req, unsigned status,
                                   std::string extra_name = {}, std::string extra_value = {});
// The file, or the range of it the request asks for, at most `rate` bytes a second (0: no cap).
asio::awaitable<Outcome> send_file(beast::tcp_stream& stream, const Request& req,
                                   const std::string& relative, Opened opened, std::uint64_t rate);

}  // namespace orbinet::demo
