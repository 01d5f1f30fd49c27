#include "net/engine.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "core/text.h"
#include "net/address.h"
#include "net/share.h"
#include "net/url.h"
#include "platform/socket.h"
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

// curl reads the socket in pieces of this size but hands them over 16 KiB at a time; the engine
// gathers them, so a fast transfer costs one hand-over per socket read, not eight.
constexpr long kBufferSize = 128L * 1024;
// A transfer holds at most this much for a reader that is behind, then pauses.
constexpr std::size_t kHoldLimit = std::size_t{512} * 1024;

// Longer limits than this are taken as this: a limit is meant to end a transfer some time, and
// a clock value plus an absurd limit would overflow.
constexpr std::chrono::milliseconds kLongestLimit = std::chrono::hours(24 * 30);

long limit_ms(std::chrono::milliseconds limit) {
  return static_cast<long>(std::clamp(limit, std::chrono::milliseconds(0), kLongestLimit).count());
}

// Connections are closed by exec from their start, so no program the installer runs holds one.
curl_socket_t open_socket(void* /*unused*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
  const int fd =
      platform::open_socket_closed_on_exec(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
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

// ---- Transfer -------------------------------------------------------------------------------

Transfer::Transfer(Engine& engine, const ClientConfig& config, const std::string& url,
                   const Headers& extra, const Route& route,
                   const std::optional<ProxyCredentials>& credentials)
    : engine_(engine),
      route_(route),
      share_(engine.share_),
      easy_(curl_easy_init()),
      read_timeout_(config.read_timeout
                        ? std::optional(std::chrono::milliseconds(limit_ms(*config.read_timeout)))
                        : std::nullopt),
      read_timer_(engine.strand()),
      floor_(config.speed_floor && config.speed_floor->window.count() > 0 ? config.speed_floor
                                                                          : std::nullopt),
      floor_timer_(engine.strand()) {
  if (easy_ == nullptr) {
    setup_error_ = "cannot create a transfer";
    return;
  }
  // Addresses come as people write them; send them as a browser would, percent-encoded.
  const std::string encoded = browser_encoded(url);
  curl_easy_setopt(easy_, CURLOPT_URL, encoded.c_str());
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_.data());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  if (share_) curl_easy_setopt(easy_, CURLOPT_SHARE, share_->handle());
  // Feed and download addresses come from outside: never let them reach file:// or others.
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR,
                   config.keep_https && url.starts_with("https://") ? "https" : "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Bodies are asked for as they are stored; a server that encodes one all the same (gzip_static
  // always, an object uploaded with Content-Encoding) has it decoded here, so a caller counts
  // and checks the real bytes. Its Content-Length then counts the encoded ones.
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "identity");
  if (config.connect_timeout) {
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, limit_ms(*config.connect_timeout));
  }
  if (config.total_timeout) {
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, limit_ms(*config.total_timeout));
  }
  if (const auto parsed = Url::parse(encoded); parsed) {
    host_ =
        parsed->part(UrlPart::kHost).value_or("") + ":" + parsed->part(UrlPart::kPort).value_or("");
  }
  if (config.user_agent) curl_easy_setopt(easy_, CURLOPT_USERAGENT, config.user_agent->c_str());
  if (config.ca_file) {
    curl_easy_setopt(easy_, CURLOPT_CAINFO, config.ca_file->c_str());
    curl_easy_setopt(easy_, CURLOPT_PROXY_CAINFO, config.ca_file->c_str());
  }
  if (config.ca_dir) {
    curl_easy_setopt(easy_, CURLOPT_CAPATH, config.ca_dir->c_str());
    curl_easy_setopt(easy_, CURLOPT_PROXY_CAPATH, config.ca_dir->c_str());
  }
  // An empty proxy string makes curl go direct and ignore the proxy environment variables.
  if (route.proxy) curl_easy_setopt(easy_, CURLOPT_PROXY, route.proxy->c_str());
  // A proxy that asks for credentials gets the best scheme both know (Basic, Digest, NTLM,
  // Negotiate with the user's Kerberos ticket).
  curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  if (credentials) {
    curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, credentials->user.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, credentials->password.c_str());
  }
  for (const auto& [name, value] : extra) {
    // curl drops a header given as "Name:"; "Name;" sends it with an empty value.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  if (header_list_ != nullptr) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
}

Transfer::~Transfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (mime_ != nullptr) curl_mime_free(mime_);
  if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

void Transfer::set_head() {
  if (easy_ == nullptr) return;
  curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  // The connection wanted is to this server: a redirect's target is not opened on a guess.
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
}

void Transfer::set_form(const Form& form) {
  if (easy_ == nullptr) return;
  mime_ = curl_mime_init(easy_);
  for (const auto& part : form) {
    curl_mimepart* p = curl_mime_addpart(mime_);
    curl_mime_name(p, part.name.c_str());
    curl_mime_data(p, part.value.data(), part.value.size());
    // A data part gets no content type unless its file name suggests a well-known one.
    if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
  }
  curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime_);
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t n, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  const std::size_t len = size * n;
  t.engine_.touch(t);
  if (t.head_done_) return len;  // trailers
  const std::string_view raw(data, len);
  if (raw.starts_with("HTTP/")) {
    t.head_.headers.clear();
    t.block_has_location_ = false;
    return len;
  }
  const std::string_view line = trim(raw);
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t.easy_, CURLINFO_RESPONSE_CODE, &code);
    // A redirect with a Location is followed, so its head is not the response's; nor is a
    // proxy's challenge, which curl answers with the credentials it has. When it has none the
    // 407 is the answer after all: its body or the transfer's end hands it over.
    const bool followed = code / 100 == 3 && t.block_has_location_;
    if (code == 503) t.engine_.refused(t);
    if (code == 407) {
      t.head_.status = code;
    } else if (code >= 200 && !followed) {
      t.head_.status = code;
      t.engine_.complete_head(t, t.head_);
    }
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  auto name = ascii_lower(trim(line.substr(0, colon)));
  if (name == "location") t.block_has_location_ = true;
  t.head_.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
  return len;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t n, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  const std::size_t len = size * n;
  t.engine_.touch(t);
  if (!t.head_done_) {
    t.head_.status = 0;
    curl_easy_getinfo(t.easy_, CURLINFO_RESPONSE_CODE, &t.head_.status);
    t.engine_.complete_head(t, t.head_);
  }
  if (t.held_.size() >= kHoldLimit) {
    // The reader is behind: let curl keep this piece until it asks again.
    t.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t.held_.append(data, len);
  t.engine_.received(t, len);
  if (t.chunk_handler_ && !t.flush_queued_) {
    if (auto it = t.engine_.active_.find(t.easy_); it != t.engine_.active_.end()) {
      t.flush_queued_ = true;
      t.engine_.to_flush_.push_back(it->second);
    }
  }
  return len;
}

int Transfer::on_prereq(void* self, char* /*ip*/, char* /*local_ip*/, int /*port*/,
                        int /*local_port*/) {
  auto& t = *static_cast<Transfer*>(self);
  t.engine_.touch(t);
  if (auto it = t.engine_.active_.find(t.easy_); it != t.engine_.active_.end()) {
    t.engine_.arm_read_timer(it->second);
    t.engine_.arm_floor_timer(it->second);
  }
  return CURL_PREREQFUNC_OK;
}

// ---- Engine ---------------------------------------------------------------------------------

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
  // Only where others are open: a lone refusal says nothing about how many it takes.
  if (host.open > 1 && host.limit > host.open - 1) host.limit = host.open - 1;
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
