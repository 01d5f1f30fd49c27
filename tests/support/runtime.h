// The runtime a test process runs its coroutines on: its own, made on first use, with its own
// blocking pool, transfer engine and feed cache.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "runtime/runtime.h"

namespace orbinet::testing {

inline runtime::Runtime& test_runtime() {
  static runtime::Runtime rt;
  return rt;
}

// Runs `task` on the test's runtime and waits for it.
template <class T>
T block_on(boost::asio::awaitable<T> task) {
  return runtime::block_on(test_runtime(), std::move(task));
}

}  // namespace orbinet::testing
