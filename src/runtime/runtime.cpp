#include "runtime/runtime.h"

#include <algorithm>

namespace orbinet::runtime {

Runtime::Runtime()
    : Runtime(std::max(2U, std::min(4U, std::thread::hardware_concurrency())), kBlockingThreads) {}

Runtime::Runtime(unsigned threads, unsigned blocking_threads) : work_(asio::make_work_guard(ctx_)) {
  // Made before any worker runs, so that no job can look for it first.
  asio::make_service<BlockingPool>(ctx_, blocking_threads);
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
  // The io_context goes next and with it its services: the blocking pool is joined once the
  // workers have stopped, so no blocking job finishes into a context that is gone.
}

}  // namespace orbinet::runtime
