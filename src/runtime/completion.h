// A stored completion handler that is always resumed on its own executor, never inline, so the
// code that completes it may hold locks or be inside a library callback.
#pragma once

#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

namespace orbinet::runtime {

template <class Signature>
class Completion;

template <class... Args>
class Completion<void(Args...)> {
 public:
  Completion() = default;
  template <class Handler>
  explicit Completion(Handler&& h)
      // The executor is kept apart: Asio 1.81 cannot post through a type-erased handler's own.
      : ex_(boost::asio::get_associated_executor(h, boost::asio::system_executor())),
        h_(std::forward<Handler>(h)) {}

  [[nodiscard]] explicit operator bool() const { return static_cast<bool>(h_); }

  // Hands `args` to the waiting side; the slot is empty afterwards.
  void complete(Args... args) {
    auto h = std::move(h_);
    h_ = nullptr;
    boost::asio::post(ex_, boost::asio::append(std::move(h), std::move(args)...));
  }

 private:
  boost::asio::any_io_executor ex_;
  boost::asio::any_completion_handler<void(Args...)> h_;
};

}  // namespace orbinet::runtime
