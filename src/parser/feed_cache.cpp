/*
 * Keeps decoded feeds in memory by address, one cache per io_context, with lookups and stores run
 * on the cache's strand so that concurrent callers need no lock.
 */
#include "parser/feed_cache.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orbinet::parser {

namespace asio = boost::asio;

FeedCache::FeedCache(asio::io_context& ctx)
    : asio::execution_context::service(ctx), strand_(asio::make_strand(ctx)) {}

FeedCache& FeedCache::of(const asio::any_io_executor& ex) {
  return asio::use_service<FeedCache>(
      static_cast<asio::io_context&>(asio::query(ex, asio::execution::context)));
}

asio::awaitable<std::optional<Config>> FeedCache::get(std::string address) {
  // Capturing by reference works because get stays suspended, with `address` alive in its frame,
  // until the lookup has finished.
  auto lookup = [this, &address]() -> asio::awaitable<std::optional<Config>> {
    const auto it = entries_.find(address);
    if (it == entries_.end()) co_return std::nullopt;
    co_return it->second;
  };
  co_return co_await asio::co_spawn(strand_, lookup, asio::use_awaitable);
}

asio::awaitable<void> FeedCache::put(std::string address, Config config) {
  auto store = [this, &address, &config]() -> asio::awaitable<void> {
    entries_.insert_or_assign(std::move(address), std::move(config));
    // Without this statement the lambda would not be a coroutine.
    co_return;
  };
  co_await asio::co_spawn(strand_, store, asio::use_awaitable);
}

}  // namespace orbinet::parser
