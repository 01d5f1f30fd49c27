#include "runtime/task_scope.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "runtime/blocking.h"
#include "support/runtime.h"

namespace orbinet::runtime {
namespace {

using namespace std::chrono_literals;
using orbinet::testing::block_on;

// Waits until it is cancelled, then takes a while to wind up: a blocking job that ends only when
// `release` is set, told through `unwinding` that it has begun. `ended` is set last.
struct SlowToStop {
  std::promise<void> unwinding;
  std::promise<void> release;
  std::shared_future<void> released{release.get_future()};
  std::atomic<bool> ended{false};
};

asio::awaitable<void> slow_to_stop(std::shared_ptr<SlowToStop> s) {
  asio::steady_timer forever(co_await asio::this_coro::executor, 24h);
  try {
    co_await forever.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
  }
  co_await asio::this_coro::reset_cancellation_state();
  co_await blocking([&] {
    s->unwinding.set_value();
    s->released.wait();
  });
  s->ended = true;
}

// Lets the task go on once it is unwinding, from a thread of its own: the test itself is
// waiting in the join by then.
std::thread release_once_unwinding(const std::shared_ptr<SlowToStop>& s) {
  return std::thread([s] {
    s->unwinding.get_future().wait();
    s->release.set_value();
  });
}

TEST(TaskScope, JoinAfterCancelWaitsForATaskStillUnwinding) {
  auto s = std::make_shared<SlowToStop>();
  std::thread releaser = release_once_unwinding(s);
  block_on([&]() -> asio::awaitable<void> {
    TaskScope scope(context_of(co_await asio::this_coro::executor));
    scope.spawn(slow_to_stop(s));
    scope.cancel();
    co_await scope.join();
    EXPECT_TRUE(s->ended);
  }());
  releaser.join();
}

// A body that throws still leaves only once the scope's tasks have ended; then what it threw
// goes on up.
TEST(TaskScope, RunAndCloseJoinsBeforeWhatTheBodyThrewGoesOn) {
  auto s = std::make_shared<SlowToStop>();
  std::thread releaser = release_once_unwinding(s);
  const bool ended_first = block_on([&]() -> asio::awaitable<bool> {
    TaskScope scope(context_of(co_await asio::this_coro::executor));
    scope.spawn(slow_to_stop(s));
    auto fails = []() -> asio::awaitable<int> {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      throw std::runtime_error("boom");
    }();
    try {
      (void)co_await scope.run_and_close(std::move(fails));
    } catch (const std::runtime_error&) {
      co_return s->ended.load();
    }
    co_return false;
  }());
  EXPECT_TRUE(ended_first);
  releaser.join();
}

TEST(TaskScope, JoinUntilEndsWithTheTasksOrGivesUpAtItsDeadline) {
  auto s = std::make_shared<SlowToStop>();
  const auto [gave_up, joined, abandoned] =
      block_on([&]() -> asio::awaitable<std::tuple<bool, bool, bool>> {
        TaskScope scope(context_of(co_await asio::this_coro::executor));
        scope.spawn(slow_to_stop(s));
        scope.cancel();
        // The task is held in its unwinding until after this gives up.
        const bool first = co_await scope.join_until(std::chrono::steady_clock::now() + 20ms);
        scope.abandon();
        const bool again = co_await scope.join_until(std::chrono::steady_clock::now() + 24h);
        s->release.set_value();
        co_await scope.join();
        const bool last = co_await scope.join_until(std::chrono::steady_clock::now() + 24h);
        co_return std::tuple{first, again, last};
      }());
  EXPECT_FALSE(gave_up);
  EXPECT_FALSE(joined);  // an abandoned scope is waited for no more
  EXPECT_TRUE(abandoned);
  EXPECT_TRUE(s->ended);
}

// Destroyed with a task still running, a scope is a fault its owner made: a debug build stops
// there and says so.
TEST(TaskScopeDeathTest, DestroyedWithALiveTaskIsCaughtInADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "a release build cancels the task instead";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Runtime rt(1, 1);
        auto scope = std::make_unique<TaskScope>(rt.context());
        scope->spawn(slow_to_stop(std::make_shared<SlowToStop>()));
        scope.reset();
      },
      "TaskScope destroyed with 1 task\\(s\\) still running: join\\(\\) it first");
}

// Abandoned (the process ends without it), a scope may go with a task still running, which it
// cancels.
TEST(TaskScope, AnAbandonedScopeMayGoWithItsTasksRunning) {
  auto s = std::make_shared<SlowToStop>();
  std::thread releaser = release_once_unwinding(s);
  auto scope = std::make_unique<TaskScope>(testing::test_runtime().context());
  scope->spawn(slow_to_stop(s));
  scope->abandon();
  scope.reset();
  releaser.join();  // the task began unwinding: it was cancelled
}

asio::awaitable<void> owns_a_running_scope(std::shared_ptr<std::promise<void>> started) {
  TaskScope scope(context_of(co_await asio::this_coro::executor));
  scope.spawn(slow_to_stop(std::make_shared<SlowToStop>()));
  started->set_value();
  asio::steady_timer forever(co_await asio::this_coro::executor, 24h);
  co_await forever.async_wait(asio::use_awaitable);
}

// A runtime destroyed while tasks wait (the process ending without them) destroys their frames,
// a scope that owns a running task among them: no fault either.
TEST(TaskScope, GoesWithItsRuntimeWithoutAFault) {
  auto started = std::make_shared<std::promise<void>>();
  {
    Runtime rt(1, 1);
    spawn_detached(rt.executor(), owns_a_running_scope(started), "a scope's owner");
    started->get_future().wait();
  }
  SUCCEED();
}

}  // namespace
}  // namespace orbinet::runtime
