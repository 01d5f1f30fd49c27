#include "support/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orbinet::testing {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

// Far above any head a real client sends; bounds memory when a peer never ends its head.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool icontains(std::string_view haystack, std::string_view needle) {
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                              [](char x, char y) {
                                return std::tolower(static_cast<unsigned char>(x)) ==
                                       std::tolower(static_cast<unsigned char>(y));
                              });
  return it != haystack.end();
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

template <typename Int>
std::optional<Int> parse_number(std::string_view s, int base = 10) {
  Int value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// A TLS ClientHello or other binary would otherwise sit until the 64 KiB cap, while its client
// waits for an answer: reject as soon as the method cannot be an HTTP token.
bool could_be_http(std::string_view received) {
  for (std::size_t i = 0; i < received.size(); ++i) {
    const char c = received[i];
    if (c == ' ') return i > 0;
    if (!((c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
  }
  return true;
}

struct Head {
  std::string method;
  std::string target;
  std::string version;
  HeaderList headers;
};

std::optional<Head> parse_head(std::string_view text) {
  Head head;
  const auto line_end = text.find("\r\n");
  const std::string_view request_line = text.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == sp2) return std::nullopt;
  head.method = request_line.substr(0, sp1);
  head.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  head.version = request_line.substr(sp2 + 1);
  if (head.target.empty() || !head.version.starts_with("HTTP/")) return std::nullopt;

  std::string_view rest = text.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    head.headers.emplace_back(std::string(line.substr(0, colon)),
                              std::string(trim(line.substr(colon + 1))));
  }
  return head;
}

bool client_wants_close(const Head& head) {
  const std::string* connection = find_header(head.headers, "Connection");
  if (head.version == "HTTP/1.0") return !(connection && icontains(*connection, "keep-alive"));
  return connection && icontains(*connection, "close");
}

struct Connection {
  explicit Connection(asio::io_context& io) : socket(io), timer(io) {}
  tcp::socket socket;
  asio::steady_timer timer;
  std::string in;  // received and not yet consumed
};

awaitable<void> receive_more(Connection& c) {
  const std::size_t old = c.in.size();
  c.in.resize(old + kReadChunk);
  const std::size_t n =
      co_await c.socket.async_read_some(asio::buffer(c.in.data() + old, kReadChunk), use_awaitable);
  c.in.resize(old + n);
}

awaitable<void> pause(Connection& c, std::chrono::milliseconds duration) {
  if (duration.count() <= 0) co_return;
  c.timer.expires_after(duration);
  co_await c.timer.async_wait(use_awaitable);
}

// Empty when the peer sent something that is not HTTP or overran the cap; throws at EOF.
awaitable<std::optional<std::string>> read_head(Connection& c) {
  for (;;) {
    const auto end = c.in.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (end + 4 > kMaxHead) co_return std::nullopt;
      std::string head = c.in.substr(0, end + 4);
      c.in.erase(0, end + 4);
      co_return head;
    }
    if (c.in.size() >= kMaxHead || !could_be_http(c.in)) co_return std::nullopt;
    co_await receive_more(c);
  }
}

awaitable<std::string> read_exact(Connection& c, std::size_t size) {
  const std::size_t buffered = std::min(size, c.in.size());
  std::string out = c.in.substr(0, buffered);
  c.in.erase(0, buffered);
  if (buffered < size) {
    out.resize(size);
    co_await asio::async_read(c.socket, asio::buffer(out.data() + buffered, size - buffered),
                              use_awaitable);
  }
  co_return out;
}

awaitable<std::string> read_line(Connection& c) {
  for (;;) {
    const auto end = c.in.find("\r\n");
    if (end != std::string::npos) {
      std::string line = c.in.substr(0, end);
      c.in.erase(0, end + 2);
      co_return line;
    }
    if (c.in.size() >= kMaxHead) throw std::runtime_error("line too long");
    co_await receive_more(c);
  }
}

awaitable<std::string> read_chunked(Connection& c) {
  std::string body;
  for (;;) {
    const std::string size_line = co_await read_line(c);
    const std::string_view digits =
        trim(std::string_view(size_line).substr(0, size_line.find(';')));
    const auto size = parse_number<std::size_t>(digits, 16);
    if (!size) throw std::runtime_error("bad chunk size");
    if (*size == 0) break;
    body += co_await read_exact(c, *size);
    const std::string terminator = co_await read_line(c);
    if (!terminator.empty()) throw std::runtime_error("bad chunk end");
  }
  for (;;) {  // trailers
    const std::string trailer = co_await read_line(c);
    if (trailer.empty()) break;
  }
  co_return body;
}

bool has_body(const Reply& reply, bool head_request) {
  return !head_request && !(reply.status >= 100 && reply.status < 200) && reply.status != 204 &&
         reply.status != 304;
}

void close_socket(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// Returns whether the connection stays open for another request.
awaitable<bool> write_reply(Connection& c, const Reply& reply, bool head_request,
                            bool client_close) {
  co_await pause(c, reply.header_delay);
  const bool close = client_close || reply.close_after || !reply.send_content_length;

  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  if (reply.send_content_length) {
    head += "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) +
            "\r\n";
  }
  if (close && find_header(reply.headers, "Connection") == nullptr) {
    head += "Connection: close\r\n";
  }
  head += "\r\n";

  const std::string_view body =
      has_body(reply, head_request) ? std::string_view(reply.body) : std::string_view{};
  const std::size_t limit =
      reply.break_after ? std::min(*reply.break_after, body.size()) : body.size();

  if (!reply.break_after && !reply.stall_after && reply.drip_bytes == 0) {
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
    co_await asio::async_write(c.socket, buffers, use_awaitable);
  } else {
    co_await asio::async_write(c.socket, asio::buffer(head), use_awaitable);
    bool stalled = false;
    std::size_t sent = 0;
    while (sent < limit) {
      if (reply.stall_after && !stalled && sent >= *reply.stall_after) {
        co_await pause(c, reply.stall_for);
        stalled = true;
      }
      std::size_t piece = limit - sent;
      if (reply.drip_bytes > 0) piece = std::min(piece, reply.drip_bytes);
      if (reply.stall_after && !stalled) piece = std::min(piece, *reply.stall_after - sent);
      if (reply.drip_bytes > 0) co_await pause(c, reply.drip_interval);
      co_await asio::async_write(c.socket, asio::buffer(body.substr(sent, piece)), use_awaitable);
      sent += piece;
    }
    // A stall point at the very end still holds back the connection's close or next reply.
    if (reply.stall_after && !stalled && sent >= *reply.stall_after) {
      co_await pause(c, reply.stall_for);
    }
  }

  if (reply.break_after) {
    close_socket(c.socket);
    co_return false;
  }
  co_return !close;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string* value = find_header(headers, name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

Handler serve_file(std::shared_ptr<const std::string> content, FileOptions options) {
  return [content = std::move(content), options = std::move(options)](
             const RecordedRequest& request, std::size_t index) {
    const std::size_t size = content->size();
    Reply reply;
    reply.headers.emplace_back("Accept-Ranges", "bytes");

    std::optional<std::pair<std::size_t, std::size_t>> range;  // first, last (inclusive)
    bool unsatisfiable = false;
    const std::optional<std::string> header = request.header("Range");
    if (header && !options.ignore_range && header->starts_with("bytes=")) {
      const std::string_view ranges = std::string_view(*header).substr(6);
      const auto dash = ranges.find('-');
      const auto first = parse_number<std::size_t>(ranges.substr(0, dash));
      // Only the forms the installer sends; anything else is ignored as the RFC allows.
      if (dash != std::string_view::npos && first) {
        const std::string_view last_text = ranges.substr(dash + 1);
        const auto last = last_text.empty() ? std::optional(std::numeric_limits<std::size_t>::max())
                                            : parse_number<std::size_t>(last_text);
        if (last && *last >= *first) {
          if (*first >= size) {
            unsatisfiable = true;
          } else {
            range.emplace(*first, std::min(*last, size - 1));
          }
        }
      }
    }

    if (unsatisfiable) {
      reply.status = 416;
      reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    } else if (range) {
      const auto [first, last] = *range;
      reply.status = 206;
      reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                      std::to_string(last) + "/" +
                                                      std::to_string(size));
      reply.body.assign(*content, first, last - first + 1);
    } else {
      reply.body = *content;
    }
    if (options.tweak) options.tweak(reply, request, index);
    return reply;
  };
}

Handler serve_reply(Reply reply) {
  return [reply = std::move(reply)](const RecordedRequest&, std::size_t) { return reply; };
}

struct HttpServer::Impl {
  struct Route {
    Handler handler;
    std::size_t seen = 0;
  };

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::atomic<std::size_t> accepted{0};
  // Touched only on the server thread; lets the destructor unblock every pending operation.
  std::vector<std::weak_ptr<Connection>> open;

  mutable std::mutex mutex;
  std::map<std::string, Route, std::less<>> routes;
  std::vector<RecordedRequest> recorded;

  std::thread thread;

  std::pair<Handler, std::size_t> record(const RecordedRequest& request) {
    const std::lock_guard lock(mutex);
    recorded.push_back(request);
    const auto it = routes.find(request.path);
    if (it == routes.end()) return {nullptr, 0};
    return {it->second.handler, it->second.seen++};
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto connection = std::make_shared<Connection>(io);
      boost::system::error_code ec;
      co_await acceptor.async_accept(connection->socket, asio::redirect_error(use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      ++accepted;
      std::erase_if(open, [](const auto& weak) { return weak.expired(); });
      open.push_back(connection);
      asio::co_spawn(io, serve(connection), asio::detached);
    }
  }

  awaitable<void> serve(std::shared_ptr<Connection> connection) {
    Connection& c = *connection;
    try {
      c.socket.set_option(tcp::no_delay(true));
      for (;;) {
        const std::optional<std::string> text = co_await read_head(c);
        if (!text) break;
        const std::optional<Head> head = parse_head(*text);
        if (!head) break;

        RecordedRequest request;
        request.method = head->method;
        request.target = head->target;
        const auto question = head->target.find('?');
        request.path = head->target.substr(0, question);
        if (question != std::string::npos) request.query = head->target.substr(question + 1);
        request.headers = head->headers;

        const std::string* expect = find_header(head->headers, "Expect");
        if (expect && iequals(*expect, "100-continue") && head->version == "HTTP/1.1") {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          co_await asio::async_write(c.socket, asio::buffer(kContinue), use_awaitable);
        }
        const std::string* encoding = find_header(head->headers, "Transfer-Encoding");
        const std::string* length = find_header(head->headers, "Content-Length");
        if (encoding && icontains(*encoding, "chunked")) {
          request.body = co_await read_chunked(c);
        } else if (length) {
          const auto size = parse_number<std::size_t>(*length);
          if (!size) break;
          request.body = co_await read_exact(c, *size);
        }

        auto [handler, index] = record(request);
        Reply reply;
        if (handler) {
          reply = handler(request, index);
        } else {
          reply.status = 404;
          reply.body = "not found";
        }
        const bool keep_open =
            co_await write_reply(c, reply, request.method == "HEAD", client_wants_close(*head));
        if (!keep_open) break;
      }
    } catch (const std::exception&) {
      // A peer that vanished or broke the protocol only ends its own connection.
    }
    close_socket(c.socket);
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HttpServer::~HttpServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    for (const auto& weak : impl->open) {
      if (const auto connection = weak.lock()) {
        connection->timer.cancel();
        connection->socket.close(ec);
      }
    }
    // Whatever is still suspended is destroyed with the io_context, never resumed.
    impl->io.stop();
  });
  impl_->thread.join();
}

std::uint16_t HttpServer::port() const {
  return impl_->port;
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void HttpServer::route(std::string path, Handler handler) {
  const std::lock_guard lock(impl_->mutex);
  // A new handler starts its own count, so re-routing a path restarts its indexes at 0.
  impl_->routes.insert_or_assign(std::move(path), Impl::Route{std::move(handler), 0});
}

std::vector<RecordedRequest> HttpServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> HttpServer::requests(std::string_view path) const {
  const std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : impl_->recorded) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

std::size_t HttpServer::connections() const {
  return impl_->accepted.load();
}

}  // namespace orbinet::testing
