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
  for (auto& t : threads_)
    t.join();
}

Runtime& Runtime::global() {
  static Runtime rt(std::max(2U, std::min(4U, std::thread::hardware_concurrency())));
  return rt;
}

}  // namespace orbinet::runtime
