#include "runtime/runtime.h"

#include <algorithm>

namespace orbinet::runtime {

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(ctx_)) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this] { ctx_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  ctx_.stop();
  for (auto& t : threads_) {
    // A worker that ends the process (exit from a task) cannot wait for itself.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

Runtime& Runtime::global() {
  static Runtime rt(std::max(2U, std::min(4U, std::thread::hardware_concurrency())));
  return rt;
}

}  // namespace orbinet::runtime
