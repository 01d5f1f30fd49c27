/*
 * Accepts client connections on a listener and gives each one a coroutine that handles a single
 * request and then ends the connection. The head is read, parsed and recorded first, then checked
 * against the required credentials. A CONNECT turns into two relays copying bytes in opposite
 * directions, while a plain request is rewritten for the origin and sent on with its body as one
 * relay carries the answer back. The record and the required credentials are shared with the
 * test's calls under one mutex.
 */
#include "support/proxy_server.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/wire.h"

namespace orbinet::testing {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using wire::close_socket;
using wire::iequals;
using wire::kReadChunk;
using wire::tcp;
using Socket = std::shared_ptr<tcp::socket>;

// Only loopback targets are reachable so that no test can leak traffic off this machine.
std::optional<tcp::endpoint> loopback_endpoint(std::string_view authority) {
  const auto colon = authority.rfind(':');
  // A colon separates a port only when no "]" follows it. "[::1]:8080" splits into "[::1]" and
  // 8080, while in "[::1]" the last colon lies inside the brackets, so the whole text is the host
  // and the port stays 80.
  const bool has_port =
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
  std::string_view host = has_port ? authority.substr(0, colon) : authority;
  std::uint64_t port = 80;
  if (has_port) {
    const auto parsed = wire::parse_number<std::uint64_t>(authority.substr(colon + 1));
    // Refusing 0 and anything above 65535 here keeps the narrowing cast to 16 bits below from
    // changing the port.
    if (!parsed || *parsed == 0 || *parsed > 65535) return std::nullopt;
    port = *parsed;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // No name is ever looked up: "localhost" is mapped by hand, and any other host name fails to
  // parse as an address and is refused.
  if (iequals(host, "localhost")) host = "127.0.0.1";
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec || !address.is_loopback()) return std::nullopt;
  return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

// Copies until `from` ends or either side fails, then closes both, which also ends the relay
// in the other direction.
awaitable<void> relay(Socket from, Socket to) {
  std::vector<char> buffer(kReadChunk);
  // The loop has no exit of its own. End of stream reaches it as an exception from the read, just
  // as a failed read or write does, so every ending leads to the two closes below.
  try {
    for (;;) {
      const std::size_t n = co_await from->async_read_some(asio::buffer(buffer), use_awaitable);
      co_await asio::async_write(*to, asio::buffer(buffer.data(), n), use_awaitable);
    }
  } catch (const std::exception&) {
  }
  close_socket(*to);
  close_socket(*from);
}

}  // namespace

std::optional<std::string> ProxiedRequest::header(std::string_view name) const {
  return wire::header_value(headers, name);
}

struct ProxyServer::Impl {
  // Guards `recorded` and `authorization`, which the connection coroutines use on the listener's
  // side and the test reaches through the public methods.
  mutable std::mutex mutex;
  std::vector<ProxiedRequest> recorded;
  std::string authorization;  // required from clients when not empty

  // Last, so that its thread runs only while everything above exists.
  wire::Listener listener{[this](tcp::socket socket) { accept(std::move(socket)); }};

  // Returns the pointer it was given, so that a new socket can be registered and passed on in one
  // expression.
  Socket track(Socket socket) {
    listener.track(socket, *socket);
    return socket;
  }

  // The socket moves into shared ownership because two relays may use it at once, and the detached
  // coroutines must keep it alive until the last of them ends.
  void accept(tcp::socket socket) {
    asio::co_spawn(listener.io(), serve(track(std::make_shared<tcp::socket>(std::move(socket)))),
                   asio::detached);
  }

  // Empty when the upstream cannot be reached; the client has then been answered.
  awaitable<Socket> connect(const Socket& client, std::string_view authority) {
    Socket upstream = track(std::make_shared<tcp::socket>(listener.io()));
    // Starting from an error makes a refused target take the same 502 path as a failed connection.
    // Only a successful connect clears it.
    boost::system::error_code ec = asio::error::host_not_found;
    if (const auto endpoint = loopback_endpoint(authority)) {
      co_await upstream->async_connect(*endpoint, asio::redirect_error(use_awaitable, ec));
    }
    if (!ec) co_return upstream;
    static constexpr std::string_view kBadGateway =
        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(*client, asio::buffer(kBadGateway), use_awaitable);
    co_return nullptr;
  }

  // Serves one request, without looping for another. Failures throw, after any error answer has
  // been written, to reach the single close at the end; the successful paths return early and
  // leave closing to the relays.
  awaitable<void> serve(Socket client) {
    try {
      std::string in;
      const std::optional<std::string> text =
          co_await wire::read_head(*client, in, wire::HeadCheck::lenient);
      if (!text) throw std::runtime_error("head too large");
      const std::optional<wire::Head> parsed = wire::parse_head(*text);
      if (!parsed) throw std::runtime_error("malformed head");
      // Any request line is recorded and handled, so that a bad target is answered with 400.
      const ProxiedRequest request{parsed->method, parsed->target, parsed->headers};
      // The required value is copied out so that the lock is released before the coroutine next
      // suspends. Recording comes before every check, so requests answered 407, 400 or 502 are in
      // the record too.
      std::string wanted;
      {
        const std::lock_guard lock(mutex);
        recorded.push_back(request);
        wanted = authorization;
      }
      // The whole header value must match exactly, scheme word included. A missing header is an
      // empty optional, which equals no string.
      if (!wanted.empty() && request.header("Proxy-Authorization") != wanted) {
        static constexpr std::string_view kAsk =
            "HTTP/1.1 407 Proxy Authentication Required\r\n"
            "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n";
        co_await asio::async_write(*client, asio::buffer(kAsk), use_awaitable);
        throw std::runtime_error("no credentials");
      }

      if (request.method == "CONNECT") {
        const Socket upstream = co_await connect(client, request.target);
        if (!upstream) throw std::runtime_error("no upstream");
        static constexpr std::string_view kEstablished =
            "HTTP/1.1 200 Connection established\r\n\r\n";
        // Sent before either relay starts, so no upstream byte can reach the client ahead of this
        // answer.
        co_await asio::async_write(*client, asio::buffer(kEstablished), use_awaitable);
        // Bytes the client sent right behind its CONNECT head belong to the tunnel.
        if (!in.empty()) co_await asio::async_write(*upstream, asio::buffer(in), use_awaitable);
        // One direction runs detached while this coroutine runs the other. Each relay holds its
        // own references to both sockets, so either may finish first.
        asio::co_spawn(listener.io(), relay(upstream, client), asio::detached);
        co_await relay(client, upstream);
        co_return;
      }

      static constexpr std::string_view kScheme = "http://";
      const std::string& target = request.target;
      if (target.size() < kScheme.size() || !iequals(target.substr(0, kScheme.size()), kScheme)) {
        static constexpr std::string_view kBadRequest =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(*client, asio::buffer(kBadRequest), use_awaitable);
        throw std::runtime_error("not an absolute URL");
      }
      const std::string_view after_scheme = std::string_view(target).substr(kScheme.size());
      const auto path_start = after_scheme.find_first_of("/?");
      std::string_view authority = after_scheme.substr(0, path_start);
      // Drops user information: "user@localhost:8080" becomes "localhost:8080".
      if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
      }
      std::string origin_form =
          path_start == std::string_view::npos ? "/" : std::string(after_scheme.substr(path_start));
      if (origin_form.front() == '?') origin_form.insert(0, "/");

      const Socket upstream = co_await connect(client, authority);
      if (!upstream) throw std::runtime_error("no upstream");

      std::string head = request.method + " " + origin_form + " HTTP/1.1\r\n";
      std::optional<std::uint64_t> body_size;
      for (const auto& [name, value] : request.headers) {
        // These headers concern the hop between client and proxy. "Connection: close" is added in
        // their place, because the relay back to the client finishes when the upstream ends its
        // stream.
        if (iequals(name, "Proxy-Authorization") || iequals(name, "Proxy-Connection") ||
            iequals(name, "Connection")) {
          continue;
        }
        if (iequals(name, "Content-Length")) body_size = wire::parse_number<std::uint64_t>(value);
        head += name + ": " + value + "\r\n";
      }
      head += "Connection: close\r\n\r\n";
      co_await asio::async_write(*upstream, asio::buffer(head), use_awaitable);

      // The response flows back while the body goes up, so an upstream "100 Continue" reaches
      // a client that waits for it before sending the body.
      asio::co_spawn(listener.io(), relay(upstream, client), asio::detached);
      std::uint64_t remaining = body_size.value_or(0);
      // Body bytes that arrived with the head go first. With a Content-Length of 10 and 4 bytes in
      // `in`, 4 are written here and the loop reads the other 6. Taking the minimum in 64 bits
      // before the cast keeps a huge length from being truncated.
      const std::size_t buffered =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, in.size()));
      co_await asio::async_write(*upstream, asio::buffer(in.data(), buffered), use_awaitable);
      remaining -= buffered;
      std::vector<char> buffer(kReadChunk);
      while (remaining > 0) {
        // Capping each read at what is left keeps `remaining` from wrapping below zero and leaves
        // bytes beyond the announced body unread.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
        const std::size_t n =
            co_await client->async_read_some(asio::buffer(buffer.data(), want), use_awaitable);
        co_await asio::async_write(*upstream, asio::buffer(buffer.data(), n), use_awaitable);
        remaining -= n;
      }
      co_return;  // the relay closes the client once the upstream has answered
    } catch (const std::exception&) {
    }
    close_socket(*client);
  }
};

ProxyServer::ProxyServer() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
ProxyServer::~ProxyServer() = default;

std::uint16_t ProxyServer::port() const {
  return impl_->listener.port();
}

std::string ProxyServer::address() const {
  return "127.0.0.1:" + std::to_string(impl_->listener.port());
}

// Each request reads the value once, after its head is parsed, so a change does not affect
// requests already past that point.
void ProxyServer::require_authorization(std::string value) {
  const std::lock_guard lock(impl_->mutex);
  impl_->authorization = std::move(value);
}

// Returns a copy made under the lock, which later requests do not alter.
std::vector<ProxiedRequest> ProxyServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

}  // namespace orbinet::testing
