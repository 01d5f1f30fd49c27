// A mutex whose waiters suspend instead of blocking their worker thread.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/completion.h"

namespace orbinet::runtime {

namespace asio = boost::asio;

class AsyncMutex {
 public:
  // Holds the mutex until it is destroyed: every way out unlocks it, a stopped task's included.
  class Guard {
   public:
    explicit Guard(AsyncMutex& m) : mutex_(&m) {}
    Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (mutex_ != nullptr) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  // Suspends until the mutex is ours; held while the guard lives.
  asio::awaitable<Guard> scoped_lock() {
    co_await lock();
    co_return Guard(*this);
  }
  // Never waits: a guard when the mutex is now ours.
  std::optional<Guard> try_scoped_lock() {
    if (!try_lock()) return std::nullopt;
    return std::optional<Guard>(std::in_place, *this);
  }

  // Suspends until the mutex is ours.
  asio::awaitable<void> lock() {
    // Named, not a temporary: GCC 12 may destroy temporaries of a co_await expression early.
    auto wait = [this](auto h) {
      Completion<void()> handler(std::move(h));
      std::unique_lock guard(mutex_);
      if (!locked_) {
        locked_ = true;
        guard.unlock();
        handler.complete();
      } else {
        waiters_.push_back(std::move(handler));
      }
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(wait, asio::use_awaitable);
  }

  // Never waits: true when the mutex is now ours.
  bool try_lock() {
    const std::lock_guard guard(mutex_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }

  // Hands the mutex to the longest waiter, if any.
  void unlock() {
    Completion<void()> next;
    {
      const std::lock_guard guard(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next.complete();
  }

 private:
  std::mutex mutex_;
  bool locked_ = false;
  std::deque<Completion<void()>> waiters_;
};

}  // namespace orbinet::runtime
