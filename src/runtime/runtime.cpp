#include "runtime/runtime.h"

#include <algorithm>

namespace orbinet::runtime {

Runtime::Runtime(unsigned threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(ctx_)), blocking_(blocking_threads) {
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
  // Blocking jobs mostly wait (for a child, for the disk); four let a digest per finished
  // download and the archive tool run at once without queueing behind an administrator prompt.
  constexpr unsigned kBlockingThreads = 4;
  static Runtime rt(std::max(2U, std::min(4U, std::thread::hardware_concurrency())),
                    kBlockingThreads);
  return rt;
}

}  // namespace orbinet::runtime
