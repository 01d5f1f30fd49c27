// Waits between attempts, for a server that asked for time (Retry-After) or is backed off from.
// A service of the runtime's io_context: tests replace its clock with one that records each wait
// and goes on at once, so no test waits on real time.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.h"

namespace orbinet::runtime {

class Pauses : public asio::execution_context::service {
 public:
  using key_type = Pauses;
  static inline asio::execution_context::id id;  // NOLINT
  using Recorder = std::function<void(std::chrono::milliseconds)>;

  explicit Pauses(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  // From now on each wait is handed to `recorder` instead and ends at once; empty: real time.
  void record_instead(Recorder recorder) {
    const std::lock_guard lock(mutex_);
    recorder_ = std::move(recorder);
  }
  // True when the wait was recorded instead of taken.
  bool recorded(std::chrono::milliseconds wait) {
    const std::lock_guard lock(mutex_);
    if (!recorder_) return false;
    recorder_(wait);
    return true;
  }

 private:
  void shutdown() override {}
  std::mutex mutex_;
  Recorder recorder_;
};

// Waits `wait` on the awaiting coroutine's executor; a cancelled install ends it at once.
inline asio::awaitable<void> pause(std::chrono::milliseconds wait) {
  const auto ex = co_await asio::this_coro::executor;
  if (asio::use_service<Pauses>(asio::query(ex, asio::execution::context)).recorded(wait)) {
    co_return;
  }
  asio::steady_timer timer(ex, wait);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace orbinet::runtime
