// Tasks that belong to the scope that started them.
//
// Every task runs on a strand of its own with a cancellation signal, so that cancel() can reach
// it wherever it waits: the operation it awaits ends at once (the HTTP engine, timers), and the
// next one it starts throws, unwinding it. join() waits until every task has ended; it must be
// awaited before the scope is destroyed (a debug build aborts when a scope goes with tasks still
// running), and a scope whose awaiter is cancelled while it joins cancels its tasks first.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/completion.h"
#include "runtime/spawn.h"

namespace orbinet::runtime {

// The io_context behind an executor of the runtime (a strand's included).
inline asio::io_context& context_of(const asio::any_io_executor& ex) {
  return static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
}

class TaskScope {
 public:
  explicit TaskScope(asio::io_context& ctx) : ctx_(ctx), state_(std::make_shared<State>()) {}
  // Its owner has joined it. A task still running here is a fault (a debug build aborts saying
  // so) unless the scope was abandoned or its io_context is shutting down, which destroys the
  // frames of tasks that never ended; either way what still runs is cancelled.
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Starts `body` now as a task of this scope; its outcome through Task::join().
  template <class T>
  Task<T> spawn(asio::awaitable<T> body) {
    auto [tx, rx] = make_channel<Result<T>>(1);
    auto member = std::make_shared<Member>(asio::make_strand(ctx_));
    {
      const std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    asio::co_spawn(member->strand, detail::run_task<T>(std::move(body), std::move(tx)),
                   asio::bind_cancellation_slot(
                       member->signal.slot(),
                       [state = state_, member](std::exception_ptr) { state->ended(*member); }));
    // Listed only now that co_spawn has set its handler on the signal: cancel() may emit it from
    // here on. A task that has ended already needs no listing.
    bool cancel_now = false;
    {
      const std::lock_guard lock(state_->mutex);
      if (!member->done) state_->members.push_back(member);
      cancel_now = state_->cancelled && !member->done;
    }
    if (cancel_now) post_cancel(member);
    return Task<T>(std::move(rx));
  }

  // Asks every task of the scope to stop; tasks started later are cancelled as they start.
  void cancel();
  // Waits until every task started so far has ended. Awaited with throw_if_cancelled(false) by a
  // task that may be stopped itself, so that it still joins.
  asio::awaitable<void> join();
  // join(), given up at `deadline` (at once once abandoned): whether every task had ended.
  asio::awaitable<bool> join_until(std::chrono::steady_clock::time_point deadline);
  // The process ends without waiting any longer for these tasks (they did not end in time): the
  // scope may then be destroyed while they run.
  void abandon();
  [[nodiscard]] bool abandoned() const;

  // Runs `body` beside this scope's tasks, then cancels whatever of them still runs and joins
  // it, however `body` ended: with a value, an exception or its own cancellation (the join is not
  // cut short). What `body` threw is thrown again once the tasks have ended.
  template <class T>
  asio::awaitable<T> run_and_close(asio::awaitable<T> body) {
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(body);
      } else {
        value.emplace(co_await std::move(body));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    const bool throws = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    cancel();
    co_await join();
    co_await asio::this_coro::throw_if_cancelled(throws);
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
  }

 private:
  struct Member {
    explicit Member(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
    asio::strand<asio::io_context::executor_type> strand;
    asio::cancellation_signal signal;  // emitted on `strand` only
    bool done = false;                 // set on `strand`, under State::mutex
  };
  struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Member>> members;
    std::size_t running = 0;
    bool cancelled = false;
    bool abandoned = false;
    std::vector<Completion<void()>> joiners;
    void ended(Member& member);
  };
  static void post_cancel(const std::shared_ptr<Member>& member);

  asio::io_context& ctx_;
  std::shared_ptr<State> state_;
};

}  // namespace orbinet::runtime
