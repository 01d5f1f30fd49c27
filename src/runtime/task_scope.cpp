#include "runtime/task_scope.h"

#include <cstdio>
#include <cstdlib>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.h"

namespace orbinet::runtime {

namespace {

// A wait that ends once, by whichever of its two ways comes first.
class Race {
 public:
  template <class Handler>
  explicit Race(Handler&& h) : done_(std::forward<Handler>(h)) {}
  void end(bool joined) {
    Completion<void(bool)> done;
    {
      const std::lock_guard lock(mutex_);
      done = std::move(done_);
    }
    if (done) done.complete(joined);
  }

 private:
  std::mutex mutex_;
  Completion<void(bool)> done_;
};

}  // namespace

TaskScope::~TaskScope() {
  std::size_t live = 0;
  bool abandoned = false;
  {
    const std::lock_guard lock(state_->mutex);
    live = state_->running;
    abandoned = state_->abandoned;
  }
  // A context that has stopped runs nothing again: it is being destroyed with the frames of the
  // tasks that never ended, this scope's owner among them.
  if (live == 0 || ctx_.stopped()) return;
  if (!abandoned) {
#ifndef NDEBUG
    (void)std::fprintf(
        stderr, "TaskScope destroyed with %zu task(s) still running: join() it first\n", live);
    std::abort();
#else
    logger(target::kMain).error("a task scope was left with {} task(s) still running", live);
#endif
  }
  cancel();
}

void TaskScope::State::ended(Member& member) {
  // On the task's strand, like every emit: the signal is not used after this.
  member.signal.slot().clear();
  std::vector<Completion<void()>> wake;
  {
    const std::lock_guard lock(mutex);
    member.done = true;
    --running;
    std::erase_if(members, [&](const auto& m) { return m.get() == &member; });
    if (running == 0) wake.swap(joiners);
  }
  for (auto& joiner : wake)
    joiner.complete();
}

void TaskScope::post_cancel(const std::shared_ptr<Member>& member) {
  // The signal is emitted where its task runs, never beside it.
  // A task that has ended is past its signal (both run on the strand, so neither races).
  asio::post(member->strand, [member] {
    if (!member->done) member->signal.emit(asio::cancellation_type::terminal);
  });
}

void TaskScope::cancel() {
  std::vector<std::shared_ptr<Member>> members;
  {
    const std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    members = state_->members;
  }
  for (const auto& member : members)
    post_cancel(member);
}

asio::awaitable<void> TaskScope::join() {
  // An awaiter stopped before it got here stops the tasks too (its signal has gone already).
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    cancel();
  }
  // Named, not a temporary: GCC 12 may destroy temporaries of a co_await expression early.
  auto wait = [this](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    Completion<void()> done(std::move(handler));
    const std::unique_lock lock(state_->mutex);
    if (state_->running == 0) {
      done.complete();
      return;
    }
    // Whoever waits here is being stopped: so are the tasks it waits for.
    if (slot.is_connected()) {
      slot.assign([this](asio::cancellation_type) { cancel(); });
    }
    state_->joiners.push_back(std::move(done));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(wait, asio::use_awaitable);
}

asio::awaitable<bool> TaskScope::join_until(std::chrono::steady_clock::time_point deadline) {
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    cancel();
  }
  auto wait = [this, deadline](auto handler) {
    auto race = std::make_shared<Race>(std::move(handler));
    const std::lock_guard lock(state_->mutex);
    if (state_->running == 0 || state_->abandoned) {
      race->end(state_->running == 0);
      return;
    }
    // The timer is used on its strand only: its end and the join's cancel of it never meet.
    auto strand = asio::make_strand(ctx_);
    auto timer = std::make_shared<asio::steady_timer>(strand, deadline);
    state_->joiners.emplace_back(asio::bind_executor(strand, [race, timer] {
      race->end(true);
      timer->cancel();
    }));
    // Under the lock: the joiner cannot reach the timer before this wait is set.
    timer->async_wait([race, timer](const boost::system::error_code&) { race->end(false); });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      wait, asio::use_awaitable);
}

void TaskScope::abandon() {
  const std::lock_guard lock(state_->mutex);
  state_->abandoned = true;
}

bool TaskScope::abandoned() const {
  const std::lock_guard lock(state_->mutex);
  return state_->abandoned;
}

}  // namespace orbinet::runtime
