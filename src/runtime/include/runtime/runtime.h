// The async runtime: one io_context served by a small pool of worker threads, with the services
// every install shares on it (the blocking pool here; the transfer engine and the feed cache in
// their modules). main makes one and passes it down; tests make their own.
#pragma once

#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace orbinet::runtime {

namespace asio = boost::asio;

// Blocking jobs mostly wait (for a child, for the disk); four let a digest per finished download
// and the archive tool run at once without queueing behind an administrator prompt.
inline constexpr unsigned kBlockingThreads = 4;

// Where blocking work runs (see runtime/blocking.h), never on the workers: a service of the
// runtime's io_context, so that whatever runs there finds it through its executor.
class BlockingPool : public asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline asio::execution_context::id id;  // NOLINT

  explicit BlockingPool(asio::execution_context& ctx, unsigned threads = kBlockingThreads)
      : asio::execution_context::service(ctx), pool_(threads) {}
  asio::thread_pool& pool() { return pool_; }

 private:
  void shutdown() override { pool_.join(); }
  asio::thread_pool pool_;
};

class Runtime {
 public:
  Runtime();  // 2 to 4 workers, as the machine has cores
  Runtime(unsigned threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return ctx_; }
  asio::any_io_executor executor() { return ctx_.get_executor(); }
  asio::thread_pool& blocking_pool() { return asio::use_service<BlockingPool>(ctx_).pool(); }

 private:
  asio::io_context ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Runs a coroutine on `rt` and waits for it from a thread outside the runtime (main, tests,
// tools). An exception escaping the coroutine is rethrown here.
template <class T>
T block_on(Runtime& rt, asio::awaitable<T> task) {
  return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

}  // namespace orbinet::runtime
