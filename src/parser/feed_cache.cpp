#include "parser/feed_cache.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.h"

namespace orbinet::parser {

namespace asio = boost::asio;

FeedCache::FeedCache(asio::io_context& ctx) : strand_(asio::make_strand(ctx)) {}

FeedCache& FeedCache::global() {
  static FeedCache cache(runtime::Runtime::global().context());
  return cache;
}

asio::awaitable<std::optional<Config>> FeedCache::get(std::string address) {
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
    co_return;
  };
  co_await asio::co_spawn(strand_, store, asio::use_awaitable);
}

}  // namespace orbinet::parser
