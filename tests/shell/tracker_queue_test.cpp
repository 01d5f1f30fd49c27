/*
 * Drives a TrackerQueue without a browser or real time, and checks that addresses load one by one,
 * each under a limit. The test plays both outside parts: load_ended() reports that a page
 * finished, and ringing an alarm on the hand clock says that a limit ran out. The fixture's
 * callbacks record what the queue asked to load and what it logged, and a counter tells how often
 * the when_idle callback ran.
 */
#include "shell/tracker_queue.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbinet::shell {
namespace {

using namespace std::chrono_literals;

// Alarms ring when the test says so.
class HandClock final : public TrackerClock {
 public:
  struct Set {
    std::chrono::milliseconds after{};
    std::function<void()> ring;
  };
  Alarm start(std::chrono::milliseconds after, std::function<void()> ring) override {
    // Numbers start at 1 and are not used again, so an old number cannot reach a newer alarm.
    alarms_[++last_] = {after, std::move(ring)};
    return last_;
  }
  // The main loop refuses to cancel what has rung or was never set.
  void cancel(Alarm alarm) override {
    if (alarms_.erase(alarm) == 0) ADD_FAILURE() << "alarm " << alarm << " is not set";
  }
  void ring(Alarm alarm) {
    // The alarm leaves the map before its callback runs: the callback may set new alarms, and
    // cancelling the one now ringing must count as a failure.
    auto node = alarms_.extract(alarm);
    ASSERT_FALSE(node.empty()) << "alarm " << alarm << " is not set";
    node.mapped().ring();
  }
  // The number given out last, whether or not it is still set; read it straight after the call
  // that set the alarm.
  [[nodiscard]] Alarm last() const { return last_; }
  [[nodiscard]] const std::map<Alarm, Set>& alarms() const { return alarms_; }

 private:
  std::map<Alarm, Set> alarms_;
  Alarm last_ = 0;
};

constexpr auto kLimit = 250ms;

class TrackerQueueTest : public ::testing::Test {
 protected:
  HandClock clock;
  std::vector<std::string> loads;
  std::vector<std::string> log;
  bool view = true;
  int done = 0;
  // Declared after the clock and the records its callbacks write to, so it is destroyed before
  // them and can still cancel its alarms.
  TrackerQueue queue{clock, kLimit,
                     [this](const std::string& url) {
                       if (view) loads.push_back(url);
                       return view;
                     },
                     [this](std::string_view line) { log.emplace_back(line); }};
  std::function<void()> count_done() {
    return [this] { ++done; };
  }
};

using Loads = std::vector<std::string>;

TEST_F(TrackerQueueTest, EachAddressWaitsForTheOneBefore) {
  queue.push("a");
  queue.push("b");
  queue.push("c");
  EXPECT_EQ(loads, Loads{"a"});
  queue.load_ended();
  EXPECT_EQ(loads, (Loads{"a", "b"}));
  queue.load_ended();
  EXPECT_EQ(loads, (Loads{"a", "b", "c"}));
  EXPECT_FALSE(queue.idle());
  queue.load_ended();
  EXPECT_TRUE(queue.idle());
  EXPECT_EQ(log,
            (Loads{"tracking page ended: a", "tracking page ended: b", "tracking page ended: c"}));
  // Each load's limit went with its end.
  EXPECT_TRUE(clock.alarms().empty());
}

TEST_F(TrackerQueueTest, EveryLoadHasTheLimit) {
  queue.push("a");
  ASSERT_EQ(clock.alarms().size(), 1U);
  EXPECT_EQ(clock.alarms().begin()->second.after, kLimit);
  queue.push("b");
  // Still one alarm: the limit runs from the start of a load, so "b" has none while it waits.
  EXPECT_EQ(clock.alarms().size(), 1U);
  queue.load_ended();
  ASSERT_EQ(clock.alarms().size(), 1U);
  EXPECT_EQ(clock.alarms().begin()->second.after, kLimit);
}

TEST_F(TrackerQueueTest, ALoadPastTheLimitGivesWayAndItsLateEndIsNotTheNextOnes) {
  queue.push("a");
  queue.push("b");
  queue.push("c");
  // This is the limit of "a", because the waiting "b" and "c" set no alarm.
  clock.ring(clock.last());
  EXPECT_EQ(loads, (Loads{"a", "b"}));
  queue.load_ended();  // a's, cut short by b
  EXPECT_EQ(loads, (Loads{"a", "b"}));
  queue.load_ended();  // b's
  EXPECT_EQ(loads, (Loads{"a", "b", "c"}));
  // Neither the limit of "a" running out nor its late end is logged.
  EXPECT_EQ(log, Loads{"tracking page ended: b"});
}

TEST_F(TrackerQueueTest, AnAddressAfterTheLimitLoadsAtOnce) {
  queue.push("a");
  clock.ring(clock.last());
  // Idle although the end of "a" has not been reported: a load past its limit no longer counts.
  EXPECT_TRUE(queue.idle());
  queue.push("b");
  EXPECT_EQ(loads, (Loads{"a", "b"}));
}

TEST_F(TrackerQueueTest, TheEndWaitsForTheQueueToEmpty) {
  queue.push("a");
  queue.push("b");
  queue.when_idle(count_done());
  queue.load_ended();
  EXPECT_EQ(done, 0);
  queue.load_ended();
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(clock.alarms().empty());
}

TEST_F(TrackerQueueTest, TheEndWaitsNoLongerThanTheLimit) {
  queue.push("a");
  queue.push("b");
  queue.when_idle(count_done());
  // when_idle() has just set its own alarm, so the last number is that one and not the limit of
  // "a".
  const auto waiter = clock.last();
  EXPECT_EQ(clock.alarms().at(waiter).after, kLimit);
  clock.ring(waiter);
  EXPECT_EQ(done, 1);
  // Once: the queue emptying later ends nothing more.
  queue.load_ended();
  queue.load_ended();
  EXPECT_EQ(done, 1);
}

TEST_F(TrackerQueueTest, TheEndComesAtOnceWhenNothingLoads) {
  queue.when_idle(count_done());
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(clock.alarms().empty());
}

TEST_F(TrackerQueueTest, ALaterEndReplacesTheEarlierOne) {
  queue.push("a");
  int first = 0;
  queue.when_idle([&first] { ++first; });
  queue.when_idle(count_done());
  // A third alarm here would mean that the replaced end had left its own behind.
  EXPECT_EQ(clock.alarms().size(), 2U);  // a's limit and one end's
  queue.load_ended();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(done, 1);
}

TEST_F(TrackerQueueTest, WithoutAViewTheAddressWaits) {
  view = false;
  queue.push("a");
  // A refused load keeps its address in the queue, so the queue is not idle, yet no limit runs
  // because nothing is loading.
  EXPECT_FALSE(queue.idle());
  EXPECT_TRUE(clock.alarms().empty());
  queue.when_idle(count_done());
  // No alarm was set before when_idle(), so this one is its wait.
  clock.ring(clock.last());
  EXPECT_EQ(done, 1);
}

TEST(TrackerQueue, ItsAlarmsEndWithIt) {
  HandClock clock;
  {
    TrackerQueue queue(clock, kLimit, [](const std::string&) { return true; }, {});
    queue.push("a");
    queue.when_idle([] {});
    EXPECT_EQ(clock.alarms().size(), 2U);
  }
  // The clock outlives the queue here; an alarm left behind would call into a queue that is gone.
  EXPECT_TRUE(clock.alarms().empty());
}

}  // namespace
}  // namespace orbinet::shell
