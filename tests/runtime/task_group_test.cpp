#include "runtime/task_group.h"

#include <atomic>
#include <memory>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "support/runtime.h"

namespace orbinet::runtime {
namespace {

using namespace std::chrono_literals;
using orbinet::testing::block_on;

// Counts the tasks that have ended, however they ended.
struct Ended {
  explicit Ended(std::shared_ptr<std::atomic<int>> n) : count(std::move(n)) {}
  Ended(const Ended&) = delete;
  Ended& operator=(const Ended&) = delete;
  ~Ended() { ++*count; }
  std::shared_ptr<std::atomic<int>> count;
};

// Sends `count` numbers from `first`, then, when `linger`, waits until it is cancelled.
asio::awaitable<void> reporter(Sender<int> tx, int first, int count, bool linger,
                               std::shared_ptr<std::atomic<int>> ended) {
  const Ended guard(std::move(ended));
  for (int i = 0; i < count; ++i) {
    if (!co_await tx.send(first + i)) co_return;
  }
  if (!linger) co_return;
  asio::steady_timer forever(co_await asio::this_coro::executor, 24h);
  try {
    co_await forever.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
  }
  // Cancelled, it takes a while to wind up: a finish() that did not join would be back first.
  co_await asio::this_coro::reset_cancellation_state();
  const auto ex = co_await asio::this_coro::executor;
  for (int hop = 0; hop < 100; ++hop)
    co_await asio::post(ex, asio::use_awaitable);
}

TEST(TaskGroup, TakesEveryEventUntilTheLastTaskHasEnded) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  const int taken = block_on([&]() -> asio::awaitable<int> {
    TaskGroup<int> group(context_of(co_await asio::this_coro::executor), 2);
    for (int t = 0; t < 3; ++t)
      group.spawn(reporter(group.sender(), 0, 50, false, ended));
    group.seal();
    co_await asio::this_coro::throw_if_cancelled(false);
    int n = 0;
    while (co_await group.next())
      ++n;
    EXPECT_FALSE(co_await group.finish());
    co_return n;
  }());
  EXPECT_EQ(taken, 150);
  EXPECT_EQ(*ended, 3);
}

// Stopping at the first event cancels the tasks still running, the ones blocked on a full queue
// and the ones waiting for ever alike, and finish() returns only once all of them have ended.
TEST(TaskGroup, StoppingEarlyCancelsAndJoinsTheRest) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  block_on([&]() -> asio::awaitable<void> {
    TaskGroup<int> group(context_of(co_await asio::this_coro::executor), 1);
    group.spawn(reporter(group.sender(), 0, 1000, false, ended));
    group.spawn(reporter(group.sender(), -1, 1, true, ended));
    group.seal();
    co_await asio::this_coro::throw_if_cancelled(false);
    // Stops once the lingering one has reported, so that it is waiting.
    while (auto event = co_await group.next()) {
      if (*event == -1) break;
    }
    EXPECT_FALSE(co_await group.finish());
    EXPECT_EQ(*ended, 2);
  }());
}

}  // namespace
}  // namespace orbinet::runtime
