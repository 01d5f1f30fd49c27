// The runtime a test process runs its coroutines on: its own, made on first use, with its own
// blocking pool, transfer engine and feed cache.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/pause.h"
#include "runtime/runtime.h"

namespace orbinet::testing {

inline runtime::Runtime& test_runtime() {
  static runtime::Runtime rt;
  return rt;
}

// While it lives, every wait between attempts (runtime::pause) on the test's runtime is
// recorded and ends at once: a test sees what a server was made to wait for, in no real time.
class RecordedPauses {
 public:
  RecordedPauses() {
    pauses().record_instead([this](std::chrono::milliseconds wait) {
      const std::lock_guard lock(mutex_);
      waits_.push_back(wait);
    });
  }
  ~RecordedPauses() { pauses().record_instead({}); }
  RecordedPauses(const RecordedPauses&) = delete;
  RecordedPauses& operator=(const RecordedPauses&) = delete;

  [[nodiscard]] std::vector<std::chrono::milliseconds> waits() const {
    const std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  static runtime::Pauses& pauses() {
    return boost::asio::use_service<runtime::Pauses>(test_runtime().context());
  }
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

// Runs `task` on the test's runtime and waits for it.
template <class T>
T block_on(boost::asio::awaitable<T> task) {
  return runtime::block_on(test_runtime(), std::move(task));
}

}  // namespace orbinet::testing
