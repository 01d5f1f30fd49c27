#include "net/engine.h"

#include <algorithm>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "net/share.h"
#include "net/url.h"
#include "runtime/runtime.h"

namespace orbinet::net {
namespace {

// What happened, in a few words that name the server, then curl's own: "downloads.example.com
// timed out (Operation timed out after 30001 milliseconds …)".
std::string describe_failure(CURL* easy, CURLcode code, const std::string& said) {
  char* effective = nullptr;
  std::string host;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    if (const auto url = Url::parse(effective, {.any_scheme = true}); url) {
      host = url->part(UrlPart::kHost).value_or("");
    }
  }
  if (host.empty()) return said;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return host + " could not be found (" + said + ")";
    case CURLE_COULDNT_CONNECT:
      return host + " could not be reached (" + said + ")";
    case CURLE_OPERATION_TIMEDOUT:
      return host + " timed out (" + said + ")";
    case CURLE_PEER_FAILED_VERIFICATION: {
      constexpr std::string_view kProblem = "SSL certificate problem: ";
      const auto at = said.find(kProblem);
      return "the certificate of " + host + " could not be verified (" +
             (at == std::string::npos ? said : said.substr(at + kProblem.size())) + ")";
    }
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Only a redirect gets here: addresses are checked before they are asked for.
      return host + " redirected to an address the installer does not follow: a feed asked for " +
             "over https is read over https only (" + said + ")";
    case CURLE_SSL_CONNECT_ERROR:
      return "a secure connection to " + host + " could not be made (" + said + ")";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "the connection to " + host + " broke off (" + said + ")";
    default:
      return said;
  }
}

// curl (and OpenSSL under it) is set up once at load time, on the main thread before any other
// thread exists, and torn down after the runtime that uses it.
const struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
} kCurlGlobal;

}  // namespace

struct Engine::Socket {
  Socket(asio::io_context& ctx, curl_socket_t f) : sd(ctx), fd(f) {}
  asio::posix::stream_descriptor sd;
  curl_socket_t fd;
  int want = 0;
  bool reading = false;
  bool writing = false;
  bool removed = false;
};

Engine::Engine(asio::io_context& ctx)
    : asio::execution_context::service(ctx),
      ctx_(ctx),
      strand_(asio::make_strand(ctx)),
      timer_(strand_) {
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // One HTTP/2 connection carries at most this many transfers at once; more open another. One
  // congestion window for a whole release ramps up far more slowly than a few in parallel.
  curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, kStreamsPerConnection);
  // Idle connections are kept for the transfers to come (those opened ahead, above all): curl's
  // own cache size follows the transfers added, which a quiet moment between the feed and its
  // files brings down.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, long{2 * kTransfersAtOnce});
  share_ = Share::make();
}

Engine::~Engine() {
  shutdown();
}

Engine& Engine::of(const asio::any_io_executor& ex) {
  return asio::use_service<Engine>(
      static_cast<asio::io_context&>(asio::query(ex, asio::execution::context)));
}

void Engine::shutdown() {
  if (multi_ == nullptr) return;
  for (auto& [easy, t] : active_) {
    curl_multi_remove_handle(multi_, easy);
    t->in_multi_ = false;
  }
  active_.clear();
  for (auto& [fd, s] : sockets_) {
    s->removed = true;
    s->sd.release();  // curl owns the descriptor
  }
  sockets_.clear();
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

void Engine::start(std::shared_ptr<Transfer> t, HeadHandler handler) {
  asio::post(strand_, [this, t = std::move(t), h = std::move(handler)]() mutable {
    t->head_handler_ = std::move(h);
    t->order_ = started_++;
    auto& host = hosts_[t->host_];
    if (host.open >= host.limit || open_ >= kTransfersAtOnce) {
      // Its timers have not started: waiting for a connection is no server's slowness.
      t->waiting_ = true;
      host.waiting.push_back(std::move(t));
      return;
    }
    add_to_multi(t);
  });
}

void Engine::add_to_multi(const std::shared_ptr<Transfer>& t) {
  ++hosts_[t->host_].open;
  ++open_;
  t->counted_ = true;
  active_[t->easy_] = t;
  if (const CURLMcode rc = curl_multi_add_handle(multi_, t->easy_); rc != CURLM_OK) {
    finish(t, make_error(ErrorKind::kNetwork, curl_multi_strerror(rc)));
    return;
  }
  t->in_multi_ = true;
}

void Engine::start_waiting() {
  while (open_ < kTransfersAtOnce) {
    HostActivity* first = nullptr;
    for (auto& [name, host] : hosts_) {
      if (host.waiting.empty() || host.open >= host.limit) continue;
      if (first == nullptr || host.waiting.front()->order_ < first->waiting.front()->order_) {
        first = &host;
      }
    }
    if (first == nullptr) return;
    auto next = std::move(first->waiting.front());
    first->waiting.pop_front();
    next->waiting_ = false;
    add_to_multi(next);
  }
}

void Engine::refused(Transfer& t) {
  auto& host = hosts_[t.host_];
  if (!t.refused_ && t.counted_) {
    t.refused_ = true;
    ++host.refused_open;
  }
  // What the server takes is what it serves: the open transfers it has not refused (two refused
  // at once would otherwise leave room for one more). Only where others are served: a lone
  // refusal says nothing about how many it takes.
  const int served = host.open - host.refused_open;
  if (served > 0 && host.limit > served) host.limit = served;
}

void Engine::next_chunk(std::shared_ptr<Transfer> t, std::string spare, ChunkHandler handler) {
  asio::post(strand_,
             [this, t = std::move(t), s = std::move(spare), h = std::move(handler)]() mutable {
               if (s.capacity() > t->spare_.capacity()) {
                 s.clear();
                 t->spare_ = std::move(s);
               }
               t->chunk_handler_ = std::move(h);
               deliver_body(*t);
             });
}

void Engine::abandon(std::shared_ptr<Transfer> t) {
  asio::post(strand_, [this, t = std::move(t)] {
    if (!t->done_) finish(t, make_error(ErrorKind::kCancelled, "response abandoned"));
  });
}

void Engine::cancel(std::shared_ptr<Transfer> t) {
  asio::post(strand_, [this, t = std::move(t)] {
    if (!t->done_) finish(t, make_error(ErrorKind::kCancelled, "the request was cancelled"));
  });
}

int Engine::on_socket(CURL* /*easy*/, curl_socket_t fd, int what, void* self, void* /*sp*/) {
  auto& e = *static_cast<Engine*>(self);
  if (what == CURL_POLL_REMOVE) {
    if (auto it = e.sockets_.find(fd); it != e.sockets_.end()) {
      it->second->removed = true;
      it->second->sd.release();  // cancels the waits; curl closes the descriptor itself
      e.sockets_.erase(it);
    }
    return 0;
  }
  auto& s = e.sockets_[fd];
  if (!s) {
    s = std::make_shared<Socket>(e.ctx_, fd);
    boost::system::error_code ec;
    s->sd.assign(fd, ec);
    if (ec) {
      e.sockets_.erase(fd);
      return -1;
    }
  }
  s->want = what;
  e.watch(s);
  return 0;
}

int Engine::on_timer(CURLM* /*multi*/, long timeout_ms, void* self) {
  auto& e = *static_cast<Engine*>(self);
  if (timeout_ms < 0) {
    e.timer_.cancel();
    e.timer_pending_ = false;
    return 0;
  }
  const auto expiry = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // curl moves its timer on nearly every call. Firing early is harmless (curl just sets a new
  // one), so a pending earlier expiry is kept and the system timer is not reprogrammed.
  if (e.timer_pending_ && e.timer_.expiry() <= expiry) return 0;
  // Never act inside curl's own call: even a zero timeout goes through the event loop.
  e.timer_.expires_at(expiry);
  e.timer_pending_ = true;
  e.timer_.async_wait([&e](boost::system::error_code ec) {
    if (ec) return;
    e.timer_pending_ = false;
    e.socket_action(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void Engine::watch(const std::shared_ptr<Socket>& s) {
  if ((s->want & CURL_POLL_IN) != 0 && !s->reading) wait_on(s, true);
  if ((s->want & CURL_POLL_OUT) != 0 && !s->writing) wait_on(s, false);
}

void Engine::wait_on(const std::shared_ptr<Socket>& s, bool read) {
  (read ? s->reading : s->writing) = true;
  s->sd.async_wait(
      read ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write,
      asio::bind_executor(strand_, [this, s, read](boost::system::error_code ec) {
        (read ? s->reading : s->writing) = false;
        if (s->removed || ec == asio::error::operation_aborted) return;
        const int events = ec ? CURL_CSELECT_ERR : (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
        socket_action(s->fd, events);
        if (!s->removed) watch(s);
      }));
}

void Engine::socket_action(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  flush();
  check_done();
}

void Engine::flush() {
  auto ready = std::move(to_flush_);
  to_flush_.clear();
  for (const auto& t : ready) {
    t->flush_queued_ = false;
    deliver_body(*t);
  }
}

void Engine::check_done() {
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    const CURLcode code = m->data.result;
    auto it = active_.find(m->easy_handle);
    if (it == active_.end()) continue;
    const auto t = it->second;
    std::optional<Error> failure;
    if (code != CURLE_OK) {
      t->curl_code_ = code;
      // Turned away before any answer (reset, closed, refused) while others are served.
      if (!t->head_done_ && (code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR ||
                             code == CURLE_GOT_NOTHING)) {
        refused(*t);
      }
      curl_easy_getinfo(t->easy_, CURLINFO_HTTP_CONNECTCODE, &t->connect_code_);
      std::string said =
          t->errbuf_[0] != '\0' ? std::string(t->errbuf_.data()) : curl_easy_strerror(code);
      // Through a proxy, the proxy's own explanation wraps curl's words (proxy_routes.cpp).
      if (!t->route_.through_proxy()) said = describe_failure(t->easy_, code, said);
      failure = make_error(ErrorKind::kNetwork, std::move(said));
    }
    finish(t, std::move(failure));
  }
}

void Engine::finish(const std::shared_ptr<Transfer>& t, std::optional<Error> failure) {
  if (t->in_multi_) {
    curl_multi_remove_handle(multi_, t->easy_);
    t->in_multi_ = false;
  }
  active_.erase(t->easy_);
  auto& host = hosts_[t->host_];
  if (t->waiting_) {
    t->waiting_ = false;
    std::erase(host.waiting, t);
  }
  if (t->counted_) {
    t->counted_ = false;
    --host.open;
    --open_;
    if (t->refused_) {
      t->refused_ = false;
      --host.refused_open;
    }
    // The next in line takes the connection this one held, once this call is over.
    asio::post(strand_, [this] { start_waiting(); });
  }
  t->done_ = true;
  t->failure_ = std::move(failure);
  t->read_timer_.cancel();
  t->floor_timer_.cancel();
  if (!t->head_done_) {
    complete_head(
        *t, t->failure_ ? Result<ResponseHead>(*t->failure_) : Result<ResponseHead>(t->head_));
  }
  deliver_body(*t);
}

void Engine::complete_head(Transfer& t, Result<ResponseHead> head) {
  t.head_done_ = true;
  if (t.head_handler_) t.head_handler_.complete(std::move(head));
}

void Engine::deliver_body(Transfer& t) {
  if (!t.chunk_handler_) return;
  if (!t.held_.empty()) {
    auto piece = std::exchange(t.held_, std::move(t.spare_));
    t.spare_ = {};
    t.chunk_handler_.complete(Result<std::optional<std::string>>(std::move(piece)));
    resume(t);
  } else if (t.done_) {
    t.chunk_handler_.complete(t.failure_ ? Result<std::optional<std::string>>(*t.failure_)
                                         : Result<std::optional<std::string>>(std::nullopt));
  } else {
    resume(t);
  }
}

void Engine::touch(Transfer& t) {
  t.last_activity_ = std::chrono::steady_clock::now();
}

void Engine::resume(Transfer& t) {
  if (!t.paused_ || t.done_) return;
  t.paused_ = false;
  touch(t);
  // Time the reader held the transfer paused is no server's: the floor's window starts anew.
  t.window_bytes_ = 0;
  t.host_mark_ = hosts_[t.host_].bytes;
  // May hand the held-back piece to on_body right away.
  curl_easy_pause(t.easy_, CURLPAUSE_CONT);
  if (auto it = active_.find(t.easy_); it != active_.end()) arm_read_timer(it->second);
}

void Engine::received(Transfer& t, std::size_t bytes) {
  t.window_bytes_ += bytes;
  auto& host = hosts_[t.host_];
  host.bytes += bytes;
  host.last_byte = t.last_activity_;
}

void Engine::arm_floor_timer(const std::shared_ptr<Transfer>& t) {
  if (!t->floor_ || t->done_) return;
  t->window_bytes_ = 0;
  t->host_mark_ = hosts_[t->host_].bytes;
  t->floor_timer_.expires_after(t->floor_->window);
  t->floor_timer_.async_wait([this,
                              weak = std::weak_ptr<Transfer>(t)](boost::system::error_code ec) {
    const auto self = weak.lock();
    if (!self || ec || self->done_) return;
    const auto& floor = *self->floor_;
    const auto needed = static_cast<std::uint64_t>(floor.bytes_per_second) *
                        static_cast<std::uint64_t>(floor.window.count());
    // Held back while its server sends its siblings enough (a cache still filling from its
    // origin), or paused for its reader: not stalled.
    if (self->paused_ || self->window_bytes_ >= needed ||
        hosts_[self->host_].bytes - self->host_mark_ >= needed) {
      arm_floor_timer(self);
      return;
    }
    std::string said = "Operation too slow. Less than " + std::to_string(floor.bytes_per_second) +
                       " bytes/sec transferred the last " + std::to_string(floor.window.count()) +
                       " seconds";
    if (!self->route_.through_proxy()) {
      said = self->host_.substr(0, self->host_.rfind(':')) + " timed out (" + said + ")";
    }
    finish(self, make_error(ErrorKind::kNetwork, std::move(said)));
  });
}

void Engine::arm_read_timer(const std::shared_ptr<Transfer>& t) {
  if (!t->read_timeout_ || t->done_ || t->paused_ || t->timer_armed_) return;
  t->timer_armed_ = true;
  t->read_timer_.expires_at(std::max(t->last_activity_, hosts_[t->host_].last_byte) +
                            *t->read_timeout_);
  t->read_timer_.async_wait(
      [this, weak = std::weak_ptr<Transfer>(t)](boost::system::error_code ec) {
        const auto self = weak.lock();
        if (!self) return;
        self->timer_armed_ = false;
        // A paused transfer waits for its reader, not for the server: no limit applies.
        if (ec || self->done_ || self->paused_) return;
        // Bytes its server sends its siblings keep it waiting too (a cache filling in order).
        const auto since = std::max(self->last_activity_, hosts_[self->host_].last_byte);
        if (std::chrono::steady_clock::now() - since >= *self->read_timeout_) {
          finish(self, make_error(ErrorKind::kNetwork, "operation timed out"));
        } else {
          arm_read_timer(self);
        }
      });
}

}  // namespace orbinet::net
