// Tasks that report to the one that started them, through a queue of events.
//
// The starter takes the events on its own strand until every task's sender is gone, or until it
// stops early (a task failed, nobody listens any more); finish() then lets go of the queue,
// cancels whatever still runs and joins every task. A file's parts and an install's components
// are run this way.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/channel.h"
#include "runtime/task_scope.h"

namespace orbinet::runtime {

template <class Event>
class TaskGroup {
 public:
  explicit TaskGroup(asio::io_context& ctx, std::size_t capacity = kChannelCapacity) : scope_(ctx) {
    auto [tx, rx] = make_channel<Event>(capacity);
    sender_.emplace(std::move(tx));
    receiver_.emplace(std::move(rx));
  }

  // What a reporting task is given to send with, until seal().
  [[nodiscard]] Sender<Event> sender() const { return *sender_; }
  // No more reporting tasks: the queue ends once every task's sender is gone. Tasks may be
  // started while the events are taken, before this.
  void seal() { sender_.reset(); }

  template <class T>
  Task<T> spawn(asio::awaitable<T> body) {
    return scope_.spawn(std::move(body));
  }

  // The next event; none once every task's sender is gone, or when the caller is cancelled. The
  // caller awaits it with throw_if_cancelled(false), so that it still gets to finish().
  asio::awaitable<std::optional<Event>> next() {
    if (!receiver_) co_return std::nullopt;
    // Asked to stop before this wait began: the wait would not hear of it.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
    co_return co_await receiver_->recv();
  }

  // Cancels what still runs and waits until every task has ended; whether the caller itself was
  // cancelled. Awaited with throw_if_cancelled(false), like join().
  asio::awaitable<bool> finish() {
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    const bool cancelled = state.cancelled() != asio::cancellation_type::none;
    // A task waiting to report to a queue nobody reads any more is let go.
    sender_.reset();
    receiver_.reset();
    scope_.cancel();
    co_await scope_.join();
    co_return cancelled;
  }

 private:
  TaskScope scope_;
  std::optional<Sender<Event>> sender_;
  std::optional<Receiver<Event>> receiver_;
};

}  // namespace orbinet::runtime
