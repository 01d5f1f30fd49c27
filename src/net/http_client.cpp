#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include "core/text.h"
#include "net/engine.h"

namespace orbinet::net {
namespace {

// A cancelled awaiter ends the transfer it waits for at once, with the cancelled kind.
template <class Handler>
void stop_on_cancel(const std::shared_ptr<Transfer>& t, Handler& handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  // The slot gets only a weak pointer, so a callback left in it cannot keep a finished transfer
  // alive. Every cancellation type is treated alike.
  slot.assign([weak = std::weak_ptr<Transfer>(t)](asio::cancellation_type) {
    if (auto transfer = weak.lock()) transfer->engine().cancel(std::move(transfer));
  });
}

asio::awaitable<Result<Response>> send(std::shared_ptr<Transfer> t) {
  if (!t->ok()) co_return make_error(t->setup_error());
  // A named initiation: GCC 12 may destroy temporaries of a co_await expression too early.
  auto start = [t](auto handler) {
    // The slot is found through the handler, so this comes before the handler is moved into the
    // completion.
    stop_on_cancel(t, handler);
    t->engine().start(t, HeadHandler(std::move(handler)));
  };
  auto head =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<ResponseHead>)>(
          start, asio::use_awaitable);
  if (!head) co_return head.error();
  co_return Response(std::move(t), head->status, std::move(head->headers));
}

}  // namespace

Response::Response(std::shared_ptr<Transfer> transfer, long status, Headers headers)
    : transfer_(std::move(transfer)), status_(status), headers_(std::move(headers)) {}

Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    // The transfer held so far is given up before it is replaced. Moving it out leaves the pointer
    // null, so it cannot be abandoned a second time.
    if (transfer_) transfer_->engine().abandon(std::move(transfer_));
    transfer_ = std::move(other.transfer_);
    status_ = other.status_;
    headers_ = std::move(other.headers_);
  }
  return *this;
}

Response::~Response() {
  if (transfer_) transfer_->engine().abandon(std::move(transfer_));
}

std::string status_text(long status) {
  namespace http = boost::beast::http;
  const auto known = status >= 0 && status <= 999
                         ? http::int_to_status(static_cast<unsigned>(status))
                         : http::status::unknown;
  if (known == http::status::unknown) return std::to_string(status);
  return std::to_string(status) + " " + std::string(http::obsolete_reason(known));
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

asio::awaitable<Result<std::optional<std::string>>> Response::next_chunk(std::string spare) {
  if (!transfer_) co_return std::optional<std::string>();
  auto ask = [t = transfer_, s = std::move(spare)](auto handler) mutable {
    stop_on_cancel(t, handler);
    t->engine().next_chunk(t, std::move(s), ChunkHandler(std::move(handler)));
  };
  // Moved in: a copy would copy the spare buffer's bytes.
  auto chunk = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                             void(Result<std::optional<std::string>>)>(
      std::move(ask), asio::use_awaitable);
  if (!chunk && transfer_) {
    co_return explain_failure(transfer_->route(), chunk.error(), transfer_->curl_code(),
                              transfer_->connect_code());
  }
  co_return chunk;
}

asio::awaitable<Result<std::string>> Response::read_all(std::size_t limit) {
  // The pieces are joined once at the end: one string grown by doubling would hold half as much
  // again whenever it moves, which is what a hostile endless body would make it do.
  std::vector<std::string> pieces;
  std::size_t size = 0;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return chunk.error();
    if (!*chunk) break;
    // size never exceeds limit, so the subtraction cannot wrap. With a limit of 10 and 8 bytes
    // held, a piece of 3 is more than the remaining 2 and fails before it is stored.
    if ((*chunk)->size() > limit - size) {
      if (transfer_) transfer_->engine().abandon(std::move(transfer_));
      co_return make_error(ErrorKind::kServerAnswer,
                           "the answer is longer than " + std::to_string(limit) + " bytes");
    }
    size += (*chunk)->size();
    pieces.push_back(std::move(**chunk));
  }
  std::string body;
  body.reserve(size);
  for (const auto& piece : pieces)
    body += piece;
  co_return body;
}

namespace {

// Sends along each route in turn while the proxies so far could not be reached: a proxy
// auto-configuration may name several, and "DIRECT" last.
asio::awaitable<Result<Response>> send_routed(const ClientConfig& config, const std::string& url,
                                              const Headers& extra, const Form* form,
                                              bool head = false) {
  auto& engine = Engine::of(co_await asio::this_coro::executor);
  auto routes = co_await engine.proxies().routes(config, url);
  if (!routes) co_return routes.error();
  const auto credentials = engine.proxies().credentials();
  std::optional<Error> last;
  for (const auto& route : *routes) {
    auto t = std::make_shared<Transfer>(engine, config, url, extra, route, credentials);
    if (form != nullptr) t->set_form(*form);
    if (head) t->set_head();
    auto response = co_await send(t);
    if (response) {
      if (response->status() == 407 && route.through_proxy()) co_return credentials_refused(route);
      co_return response;
    }
    last = explain_failure(route, response.error(), t->curl_code(), t->connect_code());
    if (!proxy_unreachable(route, t->curl_code(), t->connect_code())) break;
    engine.proxies().unreachable(*route.proxy);
  }
  co_return *last;
}

}  // namespace

asio::awaitable<Result<Response>> HttpClient::get(std::string url, Headers extra) const {
  co_return co_await send_routed(config_, url, extra, nullptr);
}

asio::awaitable<Result<Response>> HttpClient::post(std::string url, Form form) const {
  co_return co_await send_routed(config_, url, {}, &form);
}

asio::awaitable<Result<Response>> HttpClient::head(std::string url) const {
  co_return co_await send_routed(config_, url, {}, nullptr, true);
}

}  // namespace orbinet::net
