// What the loopback HTTP server and the proxy have in common: header helpers, reading and
// parsing a request head, and a listener on 127.0.0.1 that runs on its own thread.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/http_server.h"

namespace orbinet::testing::wire {

using tcp = boost::asio::ip::tcp;

// Far above any head a real client sends; bounds memory when a peer never ends its head.
constexpr std::size_t kMaxHead = std::size_t{64} * 1024;
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

bool iequals(std::string_view a, std::string_view b);
std::string_view trim(std::string_view s);

template <typename Int>
std::optional<Int> parse_number(std::string_view s, int base = 10) {
  Int value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// The first header with this name, compared without regard to case.
const std::string* find_header(const HeaderList& headers, std::string_view name);
std::optional<std::string> header_value(const HeaderList& headers, std::string_view name);

void close_socket(tcp::socket& socket);

boost::asio::awaitable<void> receive_more(tcp::socket& socket, std::string& in);

enum class HeadCheck {
  // The cap applies only to what is buffered before each read.
  lenient,
  // The cap also applies to a head whose end has arrived, and bytes that cannot start an HTTP
  // request end the wait at once.
  strict,
};

// Takes the head, up to and including its blank line, off the front of `in`, reading more as
// needed. Empty when the head is over the cap or, with `strict`, not HTTP; throws at EOF.
boost::asio::awaitable<std::optional<std::string>> read_head(tcp::socket& socket, std::string& in,
                                                             HeadCheck check);

struct Head {
  std::string method;
  std::string target;
  std::string version;
  HeaderList headers;
};

// Splits a head from read_head into request line and headers. The parts of the request line are
// not checked, so each caller decides what it accepts.
std::optional<Head> parse_head(std::string_view text);

// Accepts on 127.0.0.1 at a free port, with its own io_context on its own thread.
class Listener {
 public:
  using OnAccept = std::function<void(tcp::socket)>;

  // `on_accept` runs on the listener thread, which starts here and is stopped first thing by the
  // destructor: as its owner's last member, the listener runs only while the rest exists.
  explicit Listener(OnAccept on_accept);
  // Whatever is still suspended is destroyed with the io_context, never resumed.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  [[nodiscard]] boost::asio::io_context& io() { return io_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Lets the destructor unblock what waits on `socket` and `timer` while `owner` lives. Call on
  // the listener thread only: nothing guards the list.
  void track(const std::shared_ptr<void>& owner, tcp::socket& socket,
             boost::asio::steady_timer* timer = nullptr);

 private:
  void post_close();

  struct Tracked {
    std::weak_ptr<void> owner;
    tcp::socket* socket;
    boost::asio::steady_timer* timer;
  };

  boost::asio::awaitable<void> accept_loop();

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::vector<Tracked> open_;
  OnAccept on_accept_;
  std::thread thread_;
};

}  // namespace orbinet::testing::wire
