// A bounded multi-producer, single-consumer queue for coroutines.
//
// Senders wait while the queue is full. The queue ends for the receiver once every Sender is
// gone and the buffered items are drained; it closes for senders when the Receiver is gone.
// (Asio's experimental channel drops buffered items on close, which would lose the last counts.)
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/error.h"
#include "runtime/completion.h"

namespace orbinet::runtime {

namespace asio = boost::asio;

inline constexpr std::size_t kChannelCapacity = 100;

namespace detail {

template <class T>
struct ChannelState {
  using RecvHandler = Completion<void(std::optional<T>)>;
  using SendHandler = Completion<void(Result<void>)>;

  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mutex;
  std::size_t capacity;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  RecvHandler waiting_receiver;
  std::deque<std::pair<T, SendHandler>> waiting_senders;

  // Under the lock: what a send does right now. Returns true when the item was taken.
  bool offer(T& value, RecvHandler& wake) {
    if (waiting_receiver) {
      wake = std::move(waiting_receiver);
      return true;
    }
    if (items.size() < capacity) {
      items.push_back(std::move(value));
      return true;
    }
    return false;
  }

  // Under the lock: takes the next item, refilling from a waiting sender.
  std::optional<T> pop_item(SendHandler& wake) {
    if (items.empty()) return std::nullopt;
    std::optional<T> v(std::move(items.front()));
    items.pop_front();
    if (!waiting_senders.empty()) {
      items.push_back(std::move(waiting_senders.front().first));
      wake = std::move(waiting_senders.front().second);
      waiting_senders.pop_front();
    }
    return v;
  }
};

}  // namespace detail

inline Error channel_closed_error() {
  return make_error(ErrorKind::kCancelled, "channel closed");
}

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { add_ref(); }
  Sender(const Sender& o) : s_(o.s_) { add_ref(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits while the queue is full; fails once the receiver is gone.
  asio::awaitable<Result<void>> send(T value) {
    {
      typename detail::ChannelState<T>::RecvHandler wake;
      std::unique_lock lock(s_->mutex);
      if (!s_->receiver_alive) co_return channel_closed_error();
      if (s_->offer(value, wake)) {
        lock.unlock();
        if (wake) wake.complete(std::optional<T>(std::move(value)));
        co_return Result<void>{};
      }
    }
    // Named, not a temporary: GCC 12 may destroy temporaries of a co_await expression early.
    auto wait = [this, &value](auto h) {
      typename detail::ChannelState<T>::SendHandler handler(std::move(h));
      typename detail::ChannelState<T>::RecvHandler wake;
      std::unique_lock lock(s_->mutex);
      if (!s_->receiver_alive) {
        lock.unlock();
        handler.complete(Result<void>(channel_closed_error()));
      } else if (s_->offer(value, wake)) {
        lock.unlock();
        if (wake) wake.complete(std::optional<T>(std::move(value)));
        handler.complete(Result<void>{});
      } else {
        s_->waiting_senders.emplace_back(std::move(value), std::move(handler));
      }
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<void>)>(
        wait, asio::use_awaitable);
  }

  // Never waits: false when the queue is full or closed.
  bool try_send(T value) {
    typename detail::ChannelState<T>::RecvHandler wake;
    std::unique_lock lock(s_->mutex);
    if (!s_->receiver_alive || !s_->offer(value, wake)) return false;
    lock.unlock();
    if (wake) wake.complete(std::optional<T>(std::move(value)));
    return true;
  }

 private:
  void add_ref() {
    const std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    typename detail::ChannelState<T>::RecvHandler wake;
    {
      const std::lock_guard lock(s_->mutex);
      if (--s_->senders == 0 && s_->items.empty() && s_->waiting_receiver) {
        wake = std::move(s_->waiting_receiver);
      }
    }
    if (wake) wake.complete(std::optional<T>());
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item, or nothing once every sender is gone and the queue is drained, or when the
  // awaiting task is cancelled while it waits.
  asio::awaitable<std::optional<T>> recv() {
    {
      typename detail::ChannelState<T>::SendHandler wake;
      std::unique_lock lock(s_->mutex);
      if (auto v = s_->pop_item(wake)) {
        lock.unlock();
        if (wake) wake.complete(Result<void>{});
        co_return v;
      }
      if (s_->senders == 0) co_return std::nullopt;
    }
    auto wait = [this](auto h) {
      auto slot = asio::get_associated_cancellation_slot(h);
      typename detail::ChannelState<T>::RecvHandler handler(std::move(h));
      typename detail::ChannelState<T>::SendHandler wake;
      std::unique_lock lock(s_->mutex);
      if (auto v = s_->pop_item(wake)) {
        lock.unlock();
        if (wake) wake.complete(Result<void>{});
        handler.complete(std::move(v));
      } else if (s_->senders == 0) {
        lock.unlock();
        handler.complete(std::optional<T>());
      } else {
        s_->waiting_receiver = std::move(handler);
        if (slot.is_connected()) {
          // Runs on the awaiter's executor; whichever of it and a sender takes the waiting
          // handler first under the lock completes it.
          slot.assign([state = s_](asio::cancellation_type) {
            typename detail::ChannelState<T>::RecvHandler waiting;
            {
              const std::lock_guard guard(state->mutex);
              waiting = std::move(state->waiting_receiver);
            }
            if (waiting) waiting.complete(std::optional<T>());
          });
        }
      }
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        wait, asio::use_awaitable);
  }

 private:
  void close() {
    if (!s_) return;
    std::deque<std::pair<T, typename detail::ChannelState<T>::SendHandler>> senders;
    {
      const std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      s_->items.clear();
      senders.swap(s_->waiting_senders);
    }
    for (auto& [value, handler] : senders) {
      handler.complete(Result<void>(channel_closed_error()));
    }
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

// A queue of `capacity` items with its first sending end and its receiving end.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = kChannelCapacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace orbinet::runtime
