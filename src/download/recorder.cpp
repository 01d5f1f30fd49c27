/*
 * Keeps a file's per-part offsets on disk while its parts run, so a later attempt can continue
 * from them. record_progress wakes on a timer and runs record through runtime::blocking; record
 * and close share one mutex, and save runs only under it. After close, a late record does nothing,
 * so it cannot bring back a state that was removed.
 */
#include "download/recorder.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/file_io.h"
#include "runtime/blocking.h"

namespace orbinet::download {

namespace asio = boost::asio;

void Recorder::record() {
  const std::lock_guard lock(mutex_);
  if (!closed_) save();
}

void Recorder::close(bool keep) {
  const std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  if (keep) {
    save();
  } else {
    forget_resume_state(path_);
  }
}

bool Recorder::closed() {
  const std::lock_guard lock(mutex_);
  return closed_;
}

// Reads the offsets before the flush: bytes written meanwhile go unclaimed until next time, while
// offsets read after it could claim unflushed bytes.
void Recorder::save() {
  std::vector<std::uint64_t> next;
  for (const auto& n : shared_->next)
    next.push_back(n.load(std::memory_order_acquire));
  if (saved_ && next == state_.next) return;
  if (!platform::flush_file(file_->get())) return;
  state_.next = std::move(next);
  saved_ = static_cast<bool>(write_resume_state(path_, state_));
}

// A flush costs a disk round trip: twice a second is plenty.
constexpr std::chrono::milliseconds kRecordEvery{500};

asio::awaitable<void> record_progress(std::shared_ptr<Recorder> recorder) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(kRecordEvery);
    // Cancelled with the parts' scope: the timer ends at once.
    const auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec || recorder->closed()) co_return;
    co_await runtime::blocking([&recorder] { recorder->record(); });
  }
}

}  // namespace orbinet::download
