// A stored completion handler that is always resumed on its own executor, never inline, so the
// code that completes it may hold locks or be inside a library callback.
//
// (Asio 1.81's any_completion_handler cannot be posted through its own executor and wraps itself
// recursively when copied from an lvalue, so the handler is erased here instead.)
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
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
  // Constrained against Completion itself, so copies and moves are never hijacked.
  template <class Handler>
  requires(!std::same_as<std::decay_t<Handler>, Completion>)  //
      explicit Completion(Handler&& h)  // NOLINT(bugprone-forwarding-reference-overload)
      : impl_(std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(h))) {}

  [[nodiscard]] explicit operator bool() const { return static_cast<bool>(impl_); }

  // Hands `args` to the waiting side; the slot is empty afterwards.
  void complete(Args... args) {
    auto impl = std::move(impl_);
    impl->post(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post(Args... args) = 0;
  };
  template <class Handler>
  struct Impl final : Base {
    explicit Impl(Handler&& h) : handler(std::move(h)) {}
    void post(Args... args) override {
      auto ex = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
      boost::asio::post(ex, [h = std::move(handler), ... a = std::move(args)]() mutable {
        // Whatever the operation left on the awaiter's cancellation slot is stale once it has
        // ended; cleared here, on the awaiter's own executor, where the slot is used.
        boost::asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(std::move(a)...);
      });
    }
    Handler handler;
  };

  std::unique_ptr<Base> impl_;
};

}  // namespace orbinet::runtime
