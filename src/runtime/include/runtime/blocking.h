// Blocking work kept off the runtime's workers.
//
// The workers also drive every transfer: a digest of a large file or a wait for a child process
// there would starve them, and a transfer's read timer would take the stall for a silent server.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/completion.h"
#include "runtime/runtime.h"

namespace orbinet::runtime {

// Runs `fn` on the blocking pool of the awaiting coroutine's runtime and resumes the coroutine on
// its own executor with fn's value; an exception that escapes `fn` is rethrown there.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> blocking(F fn) {
  using T = std::invoke_result_t<F&>;
  const auto ex = co_await asio::this_coro::executor;
  auto& pool = asio::use_service<BlockingPool>(asio::query(ex, asio::execution::context)).pool();
  // Filled on the pool before the completion is posted, read after resuming: the post orders it.
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> out{};
  // Named, not a temporary: GCC 12 may destroy temporaries of a co_await expression early.
  // `fn` and `out` live in this frame, which stays alive while the job is pending.
  auto start = [&fn, &out, &pool](auto handler) {
    asio::post(pool, [&fn, &out,
                      done = Completion<void(std::exception_ptr)>(std::move(handler))]() mutable {
      std::exception_ptr failure;
      try {
        if constexpr (std::is_void_v<T>) {
          std::invoke(fn);
          out = true;
        } else {
          out.emplace(std::invoke(fn));
        }
      } catch (...) {
        failure = std::current_exception();
      }
      done.complete(std::move(failure));
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      start, asio::use_awaitable);
  if constexpr (!std::is_void_v<T>) co_return std::move(*out);
}

}  // namespace orbinet::runtime
