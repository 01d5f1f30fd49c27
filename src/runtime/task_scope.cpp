#include "runtime/task_scope.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orbinet::runtime {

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

}  // namespace orbinet::runtime
