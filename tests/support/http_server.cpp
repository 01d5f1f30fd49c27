/*
 * Answers HTTP/1.1 requests on loopback with replies a test chooses, including slow, stalled, cut
 * and endless ones. Each accepted socket gets a coroutine that reads a request, records it, asks
 * the handler routed for its path for a reply and writes that, then loops while the connection may
 * stay open. Handlers get the request and its index on that route, so a test can fail the first
 * attempt and serve the second. Records, routes and byte counts sit behind one mutex, because
 * tests read them while the listener's thread serves.
 */
#include "support/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "support/wire.h"

namespace orbinet::testing {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using wire::find_header;
using wire::iequals;
using wire::kMaxHead;
using wire::parse_number;
using wire::receive_more;
using wire::tcp;
using wire::trim;

// Finds `needle` anywhere in the text, ignoring case, so "Keep-Alive, Upgrade" contains
// "keep-alive". The casts matter because std::tolower is undefined for negative char values.
bool icontains(std::string_view haystack, std::string_view needle) {
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                              [](char x, char y) {
                                return std::tolower(static_cast<unsigned char>(x)) ==
                                       std::tolower(static_cast<unsigned char>(y));
                              });
  return it != haystack.end();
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
    // A status not listed still gets a well-formed status line, such as "HTTP/1.1 418 Status".
    default:
      return "Status";
  }
}

// Stricter than the proxy, which records any request line and answers a bad target itself.
std::optional<wire::Head> parse_head(std::string_view text) {
  std::optional<wire::Head> head = wire::parse_head(text);
  // An empty result makes serve() close the connection without any reply.
  if (head && (head->target.empty() || !head->version.starts_with("HTTP/"))) return std::nullopt;
  return head;
}

// HTTP/1.0 closes unless the client asks for keep-alive; later versions stay open unless it asks
// for close.
bool client_wants_close(const wire::Head& head) {
  const std::string* connection = find_header(head.headers, "Connection");
  if (head.version == "HTTP/1.0") return !(connection && icontains(*connection, "keep-alive"));
  return connection && icontains(*connection, "close");
}

// One client's state, kept across all requests on its socket. `socket` must be declared before
// `timer`, whose initializer takes the executor from it.
struct Connection {
  explicit Connection(tcp::socket accepted)
      : socket(std::move(accepted)), timer(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer timer;
  std::size_t number = 0;  // in the order accepted, from 1
  std::string in;          // received and not yet consumed
};

// Zero or negative durations return at once without touching the timer. A connection has a single
// timer, and setting a new expiry cancels a pending wait, so only one pause may run at a time.
awaitable<void> pause(Connection& c, std::chrono::milliseconds duration) {
  if (duration.count() <= 0) co_return;
  c.timer.expires_after(duration);
  co_await c.timer.async_wait(use_awaitable);
}

// Takes buffered bytes first and only the rest from the socket: for 10 bytes with 4 in `in`, it
// reads 6. Bytes past `size` stay buffered for the next read. A peer that closes early makes
// async_read throw, which ends the connection.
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

// Returns the line without its CRLF and leaves what follows in `in`.
awaitable<std::string> read_line(Connection& c) {
  for (;;) {
    const auto end = c.in.find("\r\n");
    if (end != std::string::npos) {
      std::string line = c.in.substr(0, end);
      c.in.erase(0, end + 2);
      co_return line;
    }
    // Bounds the buffer for a peer that never ends its line; checked only once no CRLF was found
    // in what has arrived.
    if (c.in.size() >= kMaxHead) throw std::runtime_error("line too long");
    co_await receive_more(c.socket, c.in);
  }
}

// Joins the chunks into one body: "5\r\nhello\r\n0\r\n\r\n" gives "hello". Trailers are read and
// dropped, so that the next request starts at its own first byte.
awaitable<std::string> read_chunked(Connection& c) {
  std::string body;
  for (;;) {
    const std::string size_line = co_await read_line(c);
    // A chunk size may carry an extension after ';', which is cut off: "1a;x=y" leaves "1a",
    // hexadecimal for 26 bytes.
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

// Told how many bytes of a reply went into the socket, also when the peer left half-way.
using Counter = std::function<void(std::size_t)>;

// as_tuple returns the error beside the byte count instead of throwing, so a write that failed
// half-way is still counted before the exception ends the connection.
template <class Buffers>
awaitable<void> send(Connection& c, const Buffers& buffers, const Counter& counted) {
  const auto [ec, n] = co_await asio::async_write(c.socket, buffers, asio::as_tuple(use_awaitable));
  counted(n);
  if (ec) throw boost::system::system_error(ec);
}

// Replies to HEAD and those with status 1xx, 204 or 304 carry no body in HTTP; sending one would
// be taken for the start of the next reply.
bool has_body(const Reply& reply, bool head_request) {
  return !head_request && !(reply.status >= 100 && reply.status < 200) && reply.status != 204 &&
         reply.status != 304;
}

// Returns whether the connection stays open for another request.
awaitable<bool> write_reply(Connection& c, const Reply& reply, bool head_request, bool client_close,
                            const Counter& counted) {
  co_await pause(c, reply.header_delay);
  // A raw reply goes out exactly as given, with no status line or headers added; of the other
  // settings only the header delay applies. The connection then closes.
  if (reply.raw) {
    co_await send(c, asio::buffer(*reply.raw), counted);
    wire::close_socket(c.socket);
    co_return false;
  }
  // Without a Content-Length, only the end of the connection tells the client where the body ends,
  // so it must close.
  const bool close = client_close || reply.close_after || !reply.send_content_length;

  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  if (reply.send_content_length) {
    // A handler may announce a length that differs from the body, for instance to make a transfer
    // look truncated. The default is the full body size, even where no body is sent.
    head += "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) +
            "\r\n";
  }
  // A Connection header from the handler is not doubled, but whether the socket closes still
  // depends on `close`.
  if (close && find_header(reply.headers, "Connection") == nullptr) {
    head += "Connection: close\r\n";
  }
  head += "\r\n";

  const std::string_view body =
      has_body(reply, head_request) ? std::string_view(reply.body) : std::string_view{};
  // Caps only what is sent; the announced length is unaffected, so a client sees the body break
  // off early.
  const std::size_t limit =
      reply.break_after ? std::min(*reply.break_after, body.size()) : body.size();

  // With no fault to play, head and body leave in a single gathered write.
  if (!reply.break_after && !reply.stall_after && reply.drip_bytes == 0) {
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
    co_await send(c, buffers, counted);
  } else {
    co_await send(c, asio::buffer(head), counted);
    bool stalled = false;
    std::size_t sent = 0;
    // Each piece is cut to the drip size and to the stall point, so the stall falls on the exact
    // byte. With 10 bytes, a drip of 3 and a stall after 4, the pieces are 3 and 1, then the
    // stall, then 3 and 3.
    while (sent < limit) {
      if (reply.stall_after && !stalled && sent >= *reply.stall_after) {
        co_await pause(c, reply.stall_for);
        stalled = true;
      }
      std::size_t piece = limit - sent;
      if (reply.drip_bytes > 0) piece = std::min(piece, reply.drip_bytes);
      if (reply.stall_after && !stalled) piece = std::min(piece, *reply.stall_after - sent);
      if (reply.drip_bytes > 0) co_await pause(c, reply.drip_interval);
      co_await send(c, asio::buffer(body.substr(sent, piece)), counted);
      sent += piece;
    }
    // A stall point at the very end still holds back the connection's close or next reply.
    if (reply.stall_after && !stalled && sent >= *reply.stall_after) {
      co_await pause(c, reply.stall_for);
    }
  }

  if (reply.endless && has_body(reply, head_request)) {
    // Each write sends one drip's worth, or 64 KiB (65536 bytes) when no drip is set.
    const std::string filler(reply.drip_bytes > 0 ? reply.drip_bytes : std::size_t{64} << 10U, 'x');
    for (;;) {  // ends with an exception when the peer goes
      if (reply.drip_bytes > 0) co_await pause(c, reply.drip_interval);
      co_await send(c, asio::buffer(filler), counted);
    }
  }

  // The cut comes without notice: the connection ends here even if the head promised to keep it
  // open.
  if (reply.break_after) {
    wire::close_socket(c.socket);
    co_return false;
  }
  co_return !close;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return wire::header_value(headers, name);
}

// The server copies a handler for each request; holding the content by shared_ptr keeps those
// copies from duplicating the file.
Handler serve_file(std::shared_ptr<const std::string> content, FileOptions options) {
  return [content = std::move(content), options = std::move(options)](
             const RecordedRequest& request, std::size_t index) {
    const std::size_t size = content->size();
    Reply reply;
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    if (!options.etag.empty()) reply.headers.emplace_back("ETag", options.etag);
    if (!options.last_modified.empty()) {
      reply.headers.emplace_back("Last-Modified", options.last_modified);
    }
    const std::optional<std::string> if_range = request.header("If-Range");
    // If-Range asks for a part only if the file is unchanged. When it matches neither validator,
    // the range is dropped and the whole content sent. Unset validators never match.
    const bool same_copy = !if_range || (!options.etag.empty() && *if_range == options.etag) ||
                           (!options.last_modified.empty() && *if_range == options.last_modified);

    std::optional<std::pair<std::size_t, std::size_t>> range;  // first, last (inclusive)
    bool unsatisfiable = false;
    const std::optional<std::string> header = request.header("Range");
    if (header && !options.ignore_range && same_copy && header->starts_with("bytes=")) {
      const std::string_view ranges = std::string_view(*header).substr(6);
      const auto dash = ranges.find('-');
      const auto first = parse_number<std::size_t>(ranges.substr(0, dash));
      // Only the forms the installer sends; anything else is ignored as the RFC allows.
      if (dash != std::string_view::npos && first) {
        const std::string_view last_text = ranges.substr(dash + 1);
        // An open end, as in "bytes=100-", becomes the largest size and is clipped below: for 1000
        // bytes the range is 100 to 999.
        const auto last = last_text.empty() ? std::optional(std::numeric_limits<std::size_t>::max())
                                            : parse_number<std::size_t>(last_text);
        if (last && *last >= *first) {
          // An empty file always lands here, which also keeps `size - 1` from wrapping around.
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
      // Both ends are inclusive, hence the 1: bytes 0-99 are 100 bytes.
      reply.body.assign(*content, first, last - first + 1);
    } else {
      reply.body = *content;
    }
    // Runs last, so a test can change anything in the finished reply, for example according to the
    // index.
    if (options.tweak) options.tweak(reply, request, index);
    return reply;
  };
}

// Every request gets its own copy of the same reply, whatever its index.
Handler serve_reply(Reply reply) {
  return [reply = std::move(reply)](const RecordedRequest&, std::size_t) { return reply; };
}

struct HttpServer::Impl {
  struct Route {
    Handler handler;
    std::size_t seen = 0;
  };

  // Atomic rather than under the mutex, so connections() reads it without locking.
  std::atomic<std::size_t> accepted{0};

  // Guards the four containers below, shared by the serving coroutines and the test's calls.
  mutable std::mutex mutex;
  std::map<std::string, Route, std::less<>> routes;
  std::vector<RecordedRequest> recorded;
  std::vector<RecordedRequest> heads;
  std::map<std::string, std::uint64_t, std::less<>> sent;  // by path

  // Last, so that its thread runs only while everything above exists.
  wire::Listener listener{[this](tcp::socket socket) { accept(std::move(socket)); }};

  // Records the request and takes its index under one lock, so indexes follow the recorded order:
  // 0, then 1. Unrouted requests are recorded too, with a null handler that leads to a 404. The
  // handler is returned as a copy, so route() may replace it while it runs.
  std::pair<Handler, std::size_t> record(const RecordedRequest& request) {
    const std::lock_guard lock(mutex);
    recorded.push_back(request);
    const auto it = routes.find(request.path);
    if (it == routes.end()) return {nullptr, 0};
    return {it->second.handler, it->second.seen++};
  }

  void accept(tcp::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->number = ++accepted;
    listener.track(connection, connection->socket, &connection->timer);
    asio::co_spawn(listener.io(), serve(connection), asio::detached);
  }

  // Takes the shared_ptr by value: the coroutine frame then keeps the connection alive after
  // accept() has returned.
  awaitable<void> serve(std::shared_ptr<Connection> connection) {
    Connection& c = *connection;
    try {
      // Without this, Nagle's algorithm could merge small dripped pieces and blur the timing a
      // test asks for.
      c.socket.set_option(tcp::no_delay(true));
      for (;;) {
        const std::optional<std::string> text =
            co_await wire::read_head(c.socket, c.in, wire::HeadCheck::strict);
        if (!text) break;
        const std::optional<wire::Head> head = parse_head(*text);
        if (!head) break;

        RecordedRequest request;
        request.method = head->method;
        request.target = head->target;
        const auto question = head->target.find('?');
        // Routes match the path alone: "/a?t=1" gives path "/a" and query "t=1". Without a '?',
        // substr takes the whole target.
        request.path = head->target.substr(0, question);
        if (question != std::string::npos) request.query = head->target.substr(question + 1);
        request.headers = head->headers;
        request.connection = c.number;

        const std::string* expect = find_header(head->headers, "Expect");
        // Such a client may hold back its body until it sees this interim reply, so it must go out
        // before the body is read.
        if (expect && iequals(*expect, "100-continue") && head->version == "HTTP/1.1") {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          co_await asio::async_write(c.socket, asio::buffer(kContinue), use_awaitable);
        }
        const std::string* encoding = find_header(head->headers, "Transfer-Encoding");
        const std::string* length = find_header(head->headers, "Content-Length");
        // Chunked coding wins over a Content-Length, as HTTP requires. The body is consumed before
        // any reply, or its bytes would be parsed as the next request.
        if (encoding && icontains(*encoding, "chunked")) {
          request.body = co_await read_chunked(c);
        } else if (length) {
          const auto size = parse_number<std::size_t>(*length);
          if (!size) break;
          request.body = co_await read_exact(c, *size);
        }

        if (request.method == "HEAD") {
          // The installer's HEADs only open connections ahead: they are answered here, apart
          // from the routes, whose faults and counts are for the requests that fetch.
          {
            const std::lock_guard lock(mutex);
            heads.push_back(request);
          }
          // Named: GCC 12 destroys a temporary of a co_await expression twice.
          const Reply empty;
          const Counter uncounted = [](std::size_t) {};
          const bool keep =
              co_await write_reply(c, empty, true, client_wants_close(*head), uncounted);
          if (!keep) break;
          continue;
        }
        auto [handler, index] = record(request);
        Reply reply;
        if (handler) {
          // Called without the mutex held, so a handler may use the server's own methods, such as
          // requests().
          reply = handler(request, index);
        } else {
          reply.status = 404;
          reply.body = "not found";
        }
        // Counts everything written for the reply, head included, under the path without its
        // query.
        const Counter counted = [this, path = request.path](std::size_t n) {
          const std::lock_guard lock(mutex);
          sent[path] += n;
        };
        const bool keep_open = co_await write_reply(c, reply, request.method == "HEAD",
                                                    client_wants_close(*head), counted);
        if (!keep_open) break;
      }
    } catch (const std::exception&) {
      // A peer that vanished or broke the protocol only ends its own connection.
    }
    wire::close_socket(c.socket);
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to destroy it.
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const {
  return impl_->listener.port();
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->listener.port()) + std::string(path);
}

void HttpServer::route(std::string path, Handler handler) {
  const std::lock_guard lock(impl_->mutex);
  // A new handler starts its own count, so re-routing a path restarts its indexes at 0.
  impl_->routes.insert_or_assign(std::move(path), Impl::Route{std::move(handler), 0});
}

// Returns a copy, which stays valid while the server goes on recording. HEAD requests are in
// heads() instead.
std::vector<RecordedRequest> HttpServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> HttpServer::heads() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->heads;
}

std::vector<RecordedRequest> HttpServer::requests(std::string_view path) const {
  const std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : impl_->recorded) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

// Covers reply heads as well as bodies, so the total exceeds the content served. The count is
// updated after each write, so a client may hold bytes not yet included.
std::uint64_t HttpServer::bytes_sent() const {
  const std::lock_guard lock(impl_->mutex);
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : impl_->sent)
    total += bytes;
  return total;
}

std::uint64_t HttpServer::bytes_sent(std::string_view path) const {
  const std::lock_guard lock(impl_->mutex);
  const auto it = impl_->sent.find(path);
  // A path that was never answered has no entry and counts as 0.
  return it == impl_->sent.end() ? 0 : it->second;
}

std::size_t HttpServer::connections() const {
  // Includes connections that never sent a request.
  return impl_->accepted.load();
}

}  // namespace orbinet::testing
