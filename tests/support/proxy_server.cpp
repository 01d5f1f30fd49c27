#include "support/proxy_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orbinet::testing {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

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

std::optional<std::uint64_t> parse_number(std::string_view s) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// Request line and headers; the head text ends with the blank line.
std::optional<ProxiedRequest> parse_head(std::string_view text) {
  const auto line_end = text.find("\r\n");
  const std::string_view line = text.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == sp2) return std::nullopt;
  ProxiedRequest request;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view rest = text.substr(line_end + 2);
  for (auto end = rest.find("\r\n"); end != 0 && end != std::string_view::npos;
       end = rest.find("\r\n")) {
    const std::string_view header = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    const auto colon = header.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    request.headers.emplace_back(std::string(header.substr(0, colon)),
                                 std::string(trim(header.substr(colon + 1))));
  }
  return request;
}

// Only loopback targets are reachable so that no test can leak traffic off this machine.
std::optional<tcp::endpoint> loopback_endpoint(std::string_view authority) {
  const auto colon = authority.rfind(':');
  const bool has_port =
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
  std::string_view host = has_port ? authority.substr(0, colon) : authority;
  std::uint64_t port = 80;
  if (has_port) {
    const auto parsed = parse_number(authority.substr(colon + 1));
    if (!parsed || *parsed == 0 || *parsed > 65535) return std::nullopt;
    port = *parsed;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (iequals(host, "localhost")) host = "127.0.0.1";
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec || !address.is_loopback()) return std::nullopt;
  return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

void close_socket(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// Copies until `from` ends or either side fails, then closes both, which also ends the relay
// in the other direction.
awaitable<void> relay(Socket from, Socket to) {
  std::vector<char> buffer(kReadChunk);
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
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

struct ProxyServer::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  // Touched only on the proxy thread; lets the destructor unblock every pending operation.
  std::vector<std::weak_ptr<tcp::socket>> open;

  mutable std::mutex mutex;
  std::vector<ProxiedRequest> recorded;

  std::thread thread;

  Socket make_socket() {
    auto socket = std::make_shared<tcp::socket>(io);
    std::erase_if(open, [](const auto& weak) { return weak.expired(); });
    open.push_back(socket);
    return socket;
  }

  awaitable<void> accept_loop() {
    for (;;) {
      Socket client = make_socket();
      boost::system::error_code ec;
      co_await acceptor.async_accept(*client, asio::redirect_error(use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (!ec) asio::co_spawn(io, serve(client), asio::detached);
    }
  }

  // Empty when the upstream cannot be reached; the client has then been answered.
  awaitable<Socket> connect(const Socket& client, std::string_view authority) {
    Socket upstream = make_socket();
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

  awaitable<void> serve(Socket client) {
    try {
      std::string in;
      std::size_t head_end = std::string::npos;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        if (in.size() >= kMaxHead) throw std::runtime_error("head too large");
        const std::size_t old = in.size();
        in.resize(old + kReadChunk);
        const std::size_t n = co_await client->async_read_some(
            asio::buffer(in.data() + old, kReadChunk), use_awaitable);
        in.resize(old + n);
      }
      const std::optional<ProxiedRequest> request = parse_head(in.substr(0, head_end + 4));
      in.erase(0, head_end + 4);
      if (!request) throw std::runtime_error("malformed head");
      {
        const std::lock_guard lock(mutex);
        recorded.push_back(*request);
      }

      if (request->method == "CONNECT") {
        const Socket upstream = co_await connect(client, request->target);
        if (!upstream) throw std::runtime_error("no upstream");
        static constexpr std::string_view kEstablished =
            "HTTP/1.1 200 Connection established\r\n\r\n";
        co_await asio::async_write(*client, asio::buffer(kEstablished), use_awaitable);
        // Bytes the client sent right behind its CONNECT head belong to the tunnel.
        if (!in.empty()) co_await asio::async_write(*upstream, asio::buffer(in), use_awaitable);
        asio::co_spawn(io, relay(upstream, client), asio::detached);
        co_await relay(client, upstream);
        co_return;
      }

      static constexpr std::string_view kScheme = "http://";
      const std::string& target = request->target;
      if (target.size() < kScheme.size() || !iequals(target.substr(0, kScheme.size()), kScheme)) {
        static constexpr std::string_view kBadRequest =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(*client, asio::buffer(kBadRequest), use_awaitable);
        throw std::runtime_error("not an absolute URL");
      }
      const std::string_view after_scheme = std::string_view(target).substr(kScheme.size());
      const auto path_start = after_scheme.find_first_of("/?");
      std::string_view authority = after_scheme.substr(0, path_start);
      if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
      }
      std::string origin_form =
          path_start == std::string_view::npos ? "/" : std::string(after_scheme.substr(path_start));
      if (origin_form.front() == '?') origin_form.insert(0, "/");

      const Socket upstream = co_await connect(client, authority);
      if (!upstream) throw std::runtime_error("no upstream");

      std::string head = request->method + " " + origin_form + " HTTP/1.1\r\n";
      std::optional<std::uint64_t> body_size;
      for (const auto& [name, value] : request->headers) {
        if (iequals(name, "Proxy-Authorization") || iequals(name, "Proxy-Connection") ||
            iequals(name, "Connection")) {
          continue;
        }
        if (iequals(name, "Content-Length")) body_size = parse_number(value);
        head += name + ": " + value + "\r\n";
      }
      head += "Connection: close\r\n\r\n";
      co_await asio::async_write(*upstream, asio::buffer(head), use_awaitable);

      // The response flows back while the body goes up, so an upstream "100 Continue" reaches
      // a client that waits for it before sending the body.
      asio::co_spawn(io, relay(upstream, client), asio::detached);
      std::uint64_t remaining = body_size.value_or(0);
      const std::size_t buffered =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, in.size()));
      co_await asio::async_write(*upstream, asio::buffer(in.data(), buffered), use_awaitable);
      remaining -= buffered;
      std::vector<char> buffer(kReadChunk);
      while (remaining > 0) {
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

ProxyServer::ProxyServer() : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

ProxyServer::~ProxyServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    for (const auto& weak : impl->open) {
      if (const auto socket = weak.lock()) socket->close(ec);
    }
    // Whatever is still suspended is destroyed with the io_context, never resumed.
    impl->io.stop();
  });
  impl_->thread.join();
}

std::uint16_t ProxyServer::port() const {
  return impl_->port;
}

std::string ProxyServer::address() const {
  return "127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<ProxiedRequest> ProxyServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

}  // namespace orbinet::testing
