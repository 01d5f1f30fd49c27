// The transfer engine: one curl multi handle driven by the runtime's io_context through curl's
// socket interface. Every curl call happens on one strand; results go back to the awaiting
// coroutine's own executor.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>

#include "net/http_client.h"
#include "net/proxy.h"
#include "runtime/completion.h"

namespace orbinet::net {

struct ResponseHead {
  long status = 0;
  Headers headers;
};

using HeadHandler = runtime::Completion<void(Result<ResponseHead>)>;
using ChunkHandler = runtime::Completion<void(Result<std::optional<std::string>>)>;

class Engine;
class Share;

// One request in flight. Its fields are touched only on the engine's strand.
class Transfer {
 public:
  Transfer(Engine& engine, const ClientConfig& config, const std::string& url, const Headers& extra,
           const Route& route, const std::optional<ProxyCredentials>& credentials);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void set_form(const Form& form);
  // Asks for the head alone (HEAD).
  void set_head();
  [[nodiscard]] bool ok() const { return setup_error_.empty(); }
  [[nodiscard]] const std::string& setup_error() const { return setup_error_; }
  Engine& engine() { return engine_; }
  // After a failure: curl's code, and the proxy's answer to a tunnel request (0: none).
  [[nodiscard]] long curl_code() const { return curl_code_; }
  [[nodiscard]] long connect_code() const { return connect_code_; }
  [[nodiscard]] const Route& route() const { return route_; }

 private:
  friend class Engine;

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
  static int on_prereq(void* self, char*, char*, int, int);

  Engine& engine_;
  Route route_;
  std::shared_ptr<Share> share_;  // outlives `easy_`, which uses it
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_mime* mime_ = nullptr;
  std::array<char, CURL_ERROR_SIZE> errbuf_{};
  std::string setup_error_;

  std::optional<std::chrono::milliseconds> read_timeout_;
  asio::steady_timer read_timer_;
  bool timer_armed_ = false;
  std::chrono::steady_clock::time_point last_activity_{};
  // The server it asks ("host:port"): its other transfers' bytes count for it too.
  std::string host_;
  // The speed floor, checked once a window: the bytes this transfer, and its host, took in it.
  std::optional<SpeedFloor> floor_;
  asio::steady_timer floor_timer_;
  std::uint64_t window_bytes_ = 0;
  std::uint64_t host_mark_ = 0;
  // Holds one of its server's connections (counted), or waits for one (waiting), in the order
  // the transfers were started.
  bool counted_ = false;
  bool waiting_ = false;
  bool refused_ = false;  // counted in its host's refused_open
  std::uint64_t order_ = 0;

  ResponseHead head_;
  bool block_has_location_ = false;
  bool head_done_ = false;
  HeadHandler head_handler_;

  std::string held_;  // body bytes received but not yet handed to the reader
  // A buffer the reader gave back, filled next: fresh memory for every piece would cost a page
  // fault per 4 KiB and the allocator's trimming on every free.
  std::string spare_;
  bool flush_queued_ = false;
  bool paused_ = false;
  bool done_ = false;
  bool in_multi_ = false;
  std::optional<Error> failure_;
  long curl_code_ = 0;
  long connect_code_ = 0;
  ChunkHandler chunk_handler_;
};

// Connections to one server at once; every part of every file counts. Browsers hold six; eight
// let a release of one large file in four parts and four smaller files come all at once, as the
// installer fetches them, while a server that takes fewer gets fewer (Engine::refused).
inline constexpr int kConnectionsPerHost = 8;
// Transfers at once, to every server together: a feed of thousands of files holds this many
// connections, not one each.
inline constexpr int kTransfersAtOnce = 16;
// Transfers at once on one HTTP/2 connection (see Engine::Engine).
inline constexpr long kStreamsPerConnection = 1;

class Engine : public asio::execution_context::service {
 public:
  using key_type = Engine;
  static inline asio::execution_context::id id;  // NOLINT

  explicit Engine(asio::io_context& ctx);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of the runtime that `ex` belongs to.
  static Engine& of(const asio::any_io_executor& ex);

  asio::strand<asio::io_context::executor_type>& strand() { return strand_; }
  // The run's proxy settings and the system's answers so far.
  ProxyRoutes& proxies() { return proxies_; }

  void start(std::shared_ptr<Transfer> t, HeadHandler handler);
  // `spare` is a buffer the reader is done with; the transfer fills it again.
  void next_chunk(std::shared_ptr<Transfer> t, std::string spare, ChunkHandler handler);
  void abandon(std::shared_ptr<Transfer> t);
  // Ends the transfer now: whoever awaits it gets the cancelled kind.
  void cancel(std::shared_ptr<Transfer> t);

 private:
  struct Socket;
  friend class Transfer;

  void shutdown() override;

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);

  void watch(const std::shared_ptr<Socket>& s);
  void wait_on(const std::shared_ptr<Socket>& s, bool read);
  void socket_action(curl_socket_t fd, int events);
  void check_done();
  void finish(const std::shared_ptr<Transfer>& t, std::optional<Error> failure);
  void complete_head(Transfer& t, Result<ResponseHead> head);
  void deliver_body(Transfer& t);
  void touch(Transfer& t);
  void arm_read_timer(const std::shared_ptr<Transfer>& t);
  // A new window of the speed floor, from now.
  void arm_floor_timer(const std::shared_ptr<Transfer>& t);
  void received(Transfer& t, std::size_t bytes);
  void resume(Transfer& t);
  void flush();

  asio::io_context& ctx_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  bool timer_pending_ = false;
  // Transfers whose reader waits while a socket action brings them data; served after it.
  std::vector<std::shared_ptr<Transfer>> to_flush_;
  CURLM* multi_ = nullptr;
  std::shared_ptr<Share> share_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  // Per server, what its transfers received: a transfer held back while its siblings arrive (a
  // cache filling from its origin) is waiting, not stalled.
  struct HostActivity {
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point last_byte{};
    // Connections at once: at most `limit`, which drops when the server refuses one more; the
    // transfers beyond it wait their turn, in order, before curl sees them.
    int open = 0;
    int limit = kConnectionsPerHost;
    // Of the open ones, those the server has refused already: they are not served either.
    int refused_open = 0;
    std::deque<std::shared_ptr<Transfer>> waiting;
  };
  void add_to_multi(const std::shared_ptr<Transfer>& t);
  // Starts the transfers waiting longest, while a server and the whole engine have room.
  void start_waiting();
  // The server refused one more connection while `t` asked: it gets no more than it has.
  void refused(Transfer& t);
  std::unordered_map<std::string, HostActivity> hosts_;
  int open_ = 0;  // transfers counted, every server's
  std::uint64_t started_ = 0;
  ProxyRoutes proxies_;
};

}  // namespace orbinet::net
