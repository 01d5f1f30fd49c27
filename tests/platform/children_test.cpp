#include "platform/children.h"

#include <atomic>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace orbinet::platform {
namespace {

// Children that end by themselves while quitting signals the registry over and over: every
// signal must reach a child that is still ours (running, or ended but not yet reaped), never a
// PID the system may already have given to another process.
TEST(Children, QuittingWhileChildrenEndSignalsNoReapedOne) {
  constexpr int kRunsPerThread = 150;
  std::atomic<int> running{2};
  const auto runner = [&running] {
    int ran = 0;
    for (int i = 0; i < kRunsPerThread; ++i) {
      // Ended by itself or by the signal: either way waited for and reaped.
      if (run_and_wait("/bin/true", {})) ++ran;
    }
    --running;
    return ran;
  };
  auto first = std::async(std::launch::async, runner);
  auto second = std::async(std::launch::async, runner);
  int sweeps = 0;
  int failures = 0;
  while (running > 0) {
    if (!terminate_children()) ++failures;
    ++sweeps;
  }
  EXPECT_EQ(first.get(), kRunsPerThread);
  EXPECT_EQ(second.get(), kRunsPerThread);
  EXPECT_EQ(failures, 0) << "of " << sweeps << " sweeps";
}

}  // namespace
}  // namespace orbinet::platform
