// Tasks that belong to the scope that started them.
//
// Every task runs on a strand of its own with a cancellation signal, so that cancel() can reach
// it wherever it waits: the operation it awaits ends at once (the HTTP engine, timers), and the
// next one it starts throws, unwinding it. join() waits until every task has ended; it must be
// awaited before the scope is destroyed, and a scope whose awaiter is cancelled while it joins
// cancels its tasks first.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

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
  // Tasks still running are cancelled; nobody waits for them any more.
  ~TaskScope() { cancel(); }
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
    std::vector<Completion<void()>> joiners;
    void ended(Member& member);
  };
  static void post_cancel(const std::shared_ptr<Member>& member);

  asio::io_context& ctx_;
  std::shared_ptr<State> state_;
};

}  // namespace orbinet::runtime
