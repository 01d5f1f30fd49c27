/*
 * Runs coroutine tests of a bounded channel and of spawned tasks. Each channel test hands one
 * coroutine to block_on; it makes the channels, starts senders beside itself and then receives, so
 * the order of its awaits settles what a sender can have done by each check. The task tests follow
 * a value or an exception out of a coroutine, either to the one that joins it or into the log.
 */
#include "runtime/channel.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "support/log_capture.h"
#include "support/runtime.h"
#include "support/test_data.h"

namespace orbinet::runtime {
namespace {

using namespace std::chrono_literals;
using orbinet::testing::block_on;

// Taking the sender by value keeps it in the coroutine frame, so the channel loses this sender
// only once the loop is done and the frame is destroyed.
asio::awaitable<void> produce(Sender<int> tx, int base, int count) {
  for (int i = 0; i < count; ++i)
    EXPECT_TRUE(co_await tx.send(base + i));
}

TEST(Channel, DeliversEveryItemInOrderThenEndsWhenTheLastSenderIsGone) {
  const auto received = block_on([]() -> asio::awaitable<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    // With room for 4 and 900 items to pass, the producers cannot finish ahead of the receiver.
    auto [tx, rx] = make_channel<int>(4);
    for (int p = 0; p < 3; ++p)
      asio::co_spawn(ex, produce(tx, p * 1000, 300), asio::detached);
    { auto gone = std::move(tx); }
    std::vector<int> got;
    // The test gave up its own sender above; had it kept it, one sender would always be left and
    // this loop would not end.
    while (auto v = co_await rx.recv())
      got.push_back(*v);
    co_return got;
  }());
  ASSERT_EQ(received.size(), 900U);
  std::array<int, 3> next{0, 1000, 2000};
  // The bases lie further apart than the 300 items of a producer, so v / 1000 tells who sent v:
  // 2005 is checked against next[2]. Producers may interleave; only the order within each one is
  // fixed.
  for (const int v : received)
    EXPECT_EQ(v, next[static_cast<std::size_t>(v / 1000)]++);
}

TEST(Channel, FullQueueMakesTheSenderWait) {
  block_on([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_channel<int>(2);
    // The sender says after each send how many went through.
    auto [sent_tx, sent_rx] = make_channel<int>(10);
    // The lambda captures nothing and takes its senders as parameters: the lambda object dies with
    // this statement, while the parameters live on in the coroutine frame.
    asio::co_spawn(
        ex,
        [](Sender<int> s, Sender<int> sent) -> asio::awaitable<void> {
          for (int i = 0; i < 3; ++i) {
            co_await s.send(i);
            sent.try_send(i + 1);
          }
        }(tx, std::move(sent_tx)),
        asio::detached);
    EXPECT_EQ(co_await sent_rx.recv(), 1);
    EXPECT_EQ(co_await sent_rx.recv(), 2);
    // Two are queued: the third waits, and so would any other.
    EXPECT_FALSE(tx.try_send(9));
    EXPECT_EQ(co_await rx.recv(), 0);
    // One taken out lets the waiting one in.
    EXPECT_EQ(co_await sent_rx.recv(), 3);
    EXPECT_EQ(co_await rx.recv(), 1);
    EXPECT_EQ(co_await rx.recv(), 2);
  }());
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndWaitingSendersWake) {
  block_on([]() -> asio::awaitable<void> {
    // On one strand the blocked sender runs exactly when this yields: it finds the queue full.
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::post(strand, asio::use_awaitable);
    auto [tx, rx] = make_channel<int>(1);
    // Takes the only place, so the send(2) spawned below cannot complete at once.
    EXPECT_TRUE(co_await tx.send(1));
    auto blocked = spawn(strand, [](Sender<int> s) -> asio::awaitable<Result<void>> {
      co_return co_await s.send(2);
    }(tx));
    co_await asio::post(strand, asio::use_awaitable);
    { auto gone = std::move(rx); }
    const auto r = co_await blocked.join();
    // Two results are nested here: r tells whether the task ended without an exception, *r what
    // its send() returned.
    EXPECT_TRUE(r && !*r && r->error().message == "channel closed");
    const auto again = co_await tx.send(3);
    EXPECT_TRUE(!again && again.error().message == "channel closed");
  }());
}

TEST(Spawn, ValuesAndEscapedExceptionsReachTheAwaiter) {
  block_on([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto ok = spawn(ex, []() -> asio::awaitable<int> { co_return 42; }());
    // Each suspends once before it ends.
    auto fails = spawn(ex, []() -> asio::awaitable<int> {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      throw std::runtime_error("boom");
    }());
    auto nothing = spawn(ex, []() -> asio::awaitable<void> {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }());
    EXPECT_EQ((co_await ok.join()).value(), 42);
    const auto f = co_await fails.join();
    EXPECT_TRUE(!f && f.error().message == "task panicked: boom");
    EXPECT_TRUE(co_await nothing.join());
  }());
}

TEST(Spawn, ADetachedTaskThatThrowsIsLoggedNotLost) {
  const testing::LogCapture log;
  std::atomic<bool> ran{false};
  // What spawn_detached runs, awaited here so that the test knows when it has ended.
  asio::co_spawn(testing::test_runtime().executor(),
                 detail::run_detached(
                     [](std::atomic<bool>& flag) -> asio::awaitable<void> {
                       flag = true;
                       throw std::runtime_error("boom");
                       // Never reached, but it makes the lambda a coroutine. Without it the throw
                       // would happen while the arguments are built, before run_detached has a
                       // task to watch.
                       co_return;
                     }(ran),
                     "the test task"),
                 asio::use_future)
      .get();
  // get() rethrows what escapes the coroutine, so coming this far also shows that run_detached let
  // nothing out.
  EXPECT_TRUE(ran);
  EXPECT_EQ(log.lines_with("the test task"),
            (std::vector<std::string>{"[orbinet][ERROR] the test task: task panicked: boom"}));
}

}  // namespace
}  // namespace orbinet::runtime
