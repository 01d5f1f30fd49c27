// Starting a coroutine as a task of its own and awaiting its outcome later.
//
// An exception that escapes the task reaches its awaiter as an error value ("task panicked: ..."),
// never as an exception, so one failing task cannot tear down the runtime.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "core/log.h"
#include "runtime/channel.h"

namespace orbinet::runtime {

template <class T>
class Task {
 public:
  explicit Task(Receiver<Result<T>> rx) : rx_(std::move(rx)) {}

  // The task's value, or an error when it threw or was destroyed before finishing.
  asio::awaitable<Result<T>> join() {
    auto r = co_await rx_.recv();
    if (!r)
      co_return Result<T>(boost::system::in_place_error,
                          make_error(ErrorKind::kCancelled, "task cancelled"));
    co_return std::move(*r);
  }

 private:
  Receiver<Result<T>> rx_;
};

namespace detail {

inline std::string panic_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("task panicked: ") + ex.what();
  } catch (...) {
    return "task panicked";
  }
}

// A task stopped by its scope ends with the cancelled kind; anything else that escaped is a fault.
inline Error error_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& ex) {
    if (ex.code() == asio::error::operation_aborted) {
      return make_error(ErrorKind::kCancelled, "cancelled");
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): told apart below
  }
  return make_error(panic_text(e));
}

template <class T>
asio::awaitable<void> run_task(asio::awaitable<T> body, Sender<Result<T>> done) {
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      done.try_send(Result<void>{});
    } else {
      done.try_send(Result<T>(boost::system::in_place_value, co_await std::move(body)));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    done.try_send(Result<T>(boost::system::in_place_error, error_of(failure)));
  }
}

// Runs a detached task to its end; what escapes it goes to the log instead of vanishing.
inline asio::awaitable<void> run_detached(asio::awaitable<void> body, std::string what) {
  std::exception_ptr failure;
  try {
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && error_of(failure).kind != ErrorKind::kCancelled) {
    logger(target::kMain).error("{}: {}", what, panic_text(failure));
  }
}

}  // namespace detail

// Starts `body` on `ex` now; await Task::join() for its outcome. A task nobody awaits is
// spawn_detached's, with its reason.
template <class T, class Executor>
[[nodiscard]] Task<T> spawn(const Executor& ex, asio::awaitable<T> body) {
  auto [tx, rx] = make_channel<Result<T>>(1);
  asio::co_spawn(ex, detail::run_task<T>(std::move(body), std::move(tx)), asio::detached);
  return Task<T>(std::move(rx));
}

// Starts `body` now with nobody to await it; an exception that escapes it is logged under the
// name `what`.
template <class Executor>
void spawn_detached(const Executor& ex, asio::awaitable<void> body, std::string what) {
  asio::co_spawn(ex, detail::run_detached(std::move(body), std::move(what)), asio::detached);
}

}  // namespace orbinet::runtime
