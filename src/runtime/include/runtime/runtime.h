// The async runtime: one io_context served by a small pool of worker threads.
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

class Runtime {
 public:
  Runtime(unsigned threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return ctx_; }
  asio::any_io_executor executor() { return ctx_.get_executor(); }
  // Where blocking work runs (see runtime/blocking.h), never on the workers.
  asio::thread_pool& blocking_pool() { return blocking_; }

  // The process's runtime, started on first use and stopped at exit.
  static Runtime& global();

 private:
  asio::io_context ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  // Declared after the context: destroyed first, once the workers have stopped, so no blocking
  // job finishes into a context that is gone.
  asio::thread_pool blocking_;
};

// Runs a coroutine on the global runtime and waits for it from a thread outside the runtime
// (main, tests, tools). An exception escaping the coroutine is rethrown here.
template <class T>
T block_on(asio::awaitable<T> task) {
  return asio::co_spawn(Runtime::global().executor(), std::move(task), asio::use_future).get();
}

}  // namespace orbinet::runtime
