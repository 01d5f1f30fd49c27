#include "runtime/blocking.h"

#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "runtime/spawn.h"
#include "support/runtime.h"

namespace orbinet::runtime {
namespace {

using namespace std::chrono_literals;

using Strand = asio::strand<asio::any_io_executor>;

// Where each step ran: off the strand inside the jobs, back on it after each.
asio::awaitable<std::vector<bool>> steps(Strand strand) {
  std::vector<bool> seen;
  // Move-only values come back whole.
  auto value = co_await blocking([&] {
    seen.push_back(strand.running_in_this_thread());
    return std::make_unique<int>(7);
  });
  seen.push_back(strand.running_in_this_thread() && *value == 7);
  co_await blocking([&] { seen.push_back(strand.running_in_this_thread()); });
  seen.push_back(strand.running_in_this_thread());
  try {
    co_await blocking([]() -> int { throw std::runtime_error("disk gone"); });
    seen.push_back(false);
  } catch (const std::runtime_error& e) {
    seen.push_back(std::string(e.what()) == "disk gone" && strand.running_in_this_thread());
  }
  co_return seen;
}

TEST(Blocking, RunsOffTheCallersExecutorAndResumesOnItWithTheValueOrTheException) {
  const Strand strand = asio::make_strand(testing::test_runtime().executor());
  EXPECT_EQ(testing::block_on(asio::co_spawn(strand, steps(strand), asio::use_awaitable)),
            (std::vector<bool>{false, true, false, true, true}));
}

// Blocking jobs that hold every thread of the pool leave the workers free for other tasks.
TEST(Blocking, StuckJobsLeaveTheWorkersFree) {
  constexpr int kJobs = 6;  // more than the pool and the workers have threads together
  std::promise<void> release;
  const std::shared_future<void> released(release.get_future());
  std::vector<Task<bool>> jobs;
  jobs.reserve(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    jobs.push_back(spawn(testing::test_runtime().executor(),
                         [](std::shared_future<void> f) -> asio::awaitable<bool> {
                           co_return co_await blocking(
                               [&] { return f.wait_for(30s) == std::future_status::ready; });
                         }(released)));
  }
  // Answered while every job still waits; on the workers they would hold it up for 30 s.
  EXPECT_EQ(testing::block_on([]() -> asio::awaitable<int> { co_return 42; }()), 42);
  release.set_value();
  for (auto& job : jobs) {
    EXPECT_TRUE(testing::block_on(job.join()).value());
  }
}

}  // namespace
}  // namespace orbinet::runtime
