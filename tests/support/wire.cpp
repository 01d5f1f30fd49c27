/*
 * Implements a loopback listener and the parsing of request heads that go with it. The constructor
 * binds and starts a thread running the io_context; the accept loop hands each socket to the
 * callback on that thread. Connection code then calls read_head, which pulls bytes through
 * receive_more into the caller's buffer, and parse_head splits the result. Shutdown is posted to
 * the same thread, so the acceptor and the list of tracked sockets need no lock.
 */
#include "support/wire.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orbinet::testing::wire {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

// A TLS ClientHello or other binary would otherwise sit until the 64 KiB cap, while its client
// waits for an answer: reject as soon as the method cannot be an HTTP token.
bool could_be_http(std::string_view received) {
  // An empty or still partial method passes, so the caller reads on: "GE" gives true, "GET /"
  // returns true at the space, "get" fails at once, and so does a leading space.
  for (std::size_t i = 0; i < received.size(); ++i) {
    const char c = received[i];
    if (c == ' ') return i > 0;
    if (!((c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
  }
  return true;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The pointer leads into `headers` and is good only while that list lives unchanged; header_value
// copies instead.
const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

std::optional<std::string> header_value(const HeaderList& headers, std::string_view name) {
  const std::string* value = find_header(headers, name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

void close_socket(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// Grows `in` by a full chunk to read in place, then cuts it to what came: 10 bytes held and 5
// received leave 15.
awaitable<void> receive_more(tcp::socket& socket, std::string& in) {
  const std::size_t old = in.size();
  in.resize(old + kReadChunk);
  const std::size_t n =
      co_await socket.async_read_some(asio::buffer(in.data() + old, kReadChunk), use_awaitable);
  in.resize(old + n);
}

awaitable<std::optional<std::string>> read_head(tcp::socket& socket, std::string& in,
                                                HeadCheck check) {
  const bool strict = check == HeadCheck::strict;
  // The buffer is searched before any read, since bytes left from an earlier read may already hold
  // a whole head.
  for (;;) {
    const auto end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Without `strict`, a buffer just under the 64 KiB cap can gain one more 64 KiB read, so a
      // head of nearly 128 KiB still passes.
      if (strict && end + 4 > kMaxHead) co_return std::nullopt;
      std::string head = in.substr(0, end + 4);
      // What follows the blank line stays in `in` for the caller, such as the start of a body.
      in.erase(0, end + 4);
      co_return head;
    }
    if (in.size() >= kMaxHead || (strict && !could_be_http(in))) co_return std::nullopt;
    co_await receive_more(socket, in);
  }
}

std::optional<Head> parse_head(std::string_view text) {
  Head head;
  const auto line_end = text.find("\r\n");
  const std::string_view request_line = text.substr(0, line_end);
  // The outer spaces delimit the target, so one with spaces inside stays whole. "GET / HTTP/1.1"
  // has them at 3 and 5, a target of one character; a single space makes both equal and is
  // refused.
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == sp2) return std::nullopt;
  head.method = request_line.substr(0, sp1);
  head.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  head.version = request_line.substr(sp2 + 1);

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

Listener::Listener(OnAccept on_accept) : on_accept_(std::move(on_accept)) {
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Port 0 let the system choose; the number is read before the thread starts, so port() needs no
  // guard.
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

Listener::~Listener() {
  try {
    post_close();
  } catch (...) {
    io_.stop();  // no memory for the polite way: what waits is destroyed with the io_context
  }
  try {
    thread_.join();
  } catch (const std::system_error&) {
    // Only a thread that never started or is this one cannot be joined: nothing to wait for.
  }
}

void Listener::post_close() {
  asio::post(io_, [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
    for (const auto& tracked : open_) {
      // The lock keeps the owner alive while its raw socket and timer pointers are used.
      if (const auto owner = tracked.owner.lock()) {
        if (tracked.timer != nullptr) tracked.timer->cancel();
        tracked.socket->close(ec);
      }
    }
    // The work guard would otherwise keep run() from returning, and the join would wait for ever.
    io_.stop();
  });
}

void Listener::track(const std::shared_ptr<void>& owner, tcp::socket& socket,
                     asio::steady_timer* timer) {
  std::erase_if(open_, [](const Tracked& tracked) { return tracked.owner.expired(); });
  open_.push_back(Tracked{owner, &socket, timer});
}

awaitable<void> Listener::accept_loop() {
  for (;;) {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    co_await acceptor_.async_accept(socket, asio::redirect_error(use_awaitable, ec));
    // A closed acceptor ends the loop; other accept errors only skip that connection.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (!ec) on_accept_(std::move(socket));
  }
}

}  // namespace orbinet::testing::wire
