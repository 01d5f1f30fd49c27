// CONFIG_MAP: every feed parsed in this process, keyed by the exact address text it was
// fetched for. Accesses are serialised on a strand, so a waiting task suspends, never blocks.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "parser/feed.h"

namespace orbinet::parser {

// A service of the runtime's io_context: every install on one runtime shares it, and a runtime of
// its own (a test's) starts empty.
class FeedCache : public boost::asio::execution_context::service {
 public:
  using key_type = FeedCache;
  static inline boost::asio::execution_context::id id;  // NOLINT

  explicit FeedCache(boost::asio::io_context& ctx);

  // A copy of the entry for exactly this text, or nothing.
  boost::asio::awaitable<std::optional<Config>> get(std::string address);
  // Adds or replaces the entry.
  boost::asio::awaitable<void> put(std::string address, Config config);

  // The cache of the runtime that `ex` belongs to.
  static FeedCache& of(const boost::asio::any_io_executor& ex);

 private:
  void shutdown() override {}

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::map<std::string, Config, std::less<>> entries_;
};

}  // namespace orbinet::parser
