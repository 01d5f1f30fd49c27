/*
 * Hands addresses to the view one at a time, in the order they were pushed. A push while nothing
 * loads, the end of a load and the limit alarm all lead to next(), which starts the following
 * address or, once none is left, releases the waiter.
 */
#include "shell/tracker_queue.h"

#include <utility>

namespace orbinet::shell {

TrackerQueue::TrackerQueue(TrackerClock& clock, std::chrono::milliseconds limit, Load load, Log log)
    : clock_(clock), limit_(limit), load_(std::move(load)), log_(std::move(log)) {}

TrackerQueue::~TrackerQueue() {
  stop(limit_alarm_);
  stop(waiter_alarm_);
}

void TrackerQueue::push(std::string url) {
  pending_.push_back(std::move(url));
  if (!loading_) next();
}

void TrackerQueue::load_ended() {
  // If B waits when A reaches the limit, the count goes to 1 and B starts; A's late end then takes
  // it back to 0 and leaves B loading.
  if (cut_short_ > 0) {
    --cut_short_;
    return;
  }
  if (log_) log_("tracking page ended: " + current_);
  next();
}

void TrackerQueue::when_idle(std::function<void()> then) {
  stop(waiter_alarm_);
  waiter_ = std::move(then);
  if (idle()) {
    release_waiter();
    return;
  }
  waiter_alarm_ = clock_.start(limit_, [this] {
    waiter_alarm_ = 0;
    release_waiter();
  });
}

void TrackerQueue::next() {
  stop(limit_alarm_);
  loading_ = false;
  if (!pending_.empty()) {
    current_ = std::move(pending_.front());
    pending_.pop_front();
    loading_ = true;
    limit_alarm_ = clock_.start(limit_, [this] { on_limit(); });
    if (!load_(current_)) {
      stop(limit_alarm_);
      loading_ = false;
      // Back to the front, so the order holds when next() runs again.
      pending_.push_front(std::move(current_));
    }
  }
  if (idle() && waiter_) release_waiter();
}

void TrackerQueue::on_limit() {
  limit_alarm_ = 0;
  // The next load cuts this one short; its end, when it comes, is not the next one's.
  if (!pending_.empty()) ++cut_short_;
  next();
}

void TrackerQueue::stop(TrackerClock::Alarm& alarm) {
  if (alarm != 0) clock_.cancel(alarm);
  alarm = 0;
}

void TrackerQueue::release_waiter() {
  stop(waiter_alarm_);
  // Emptied before the call, so that `then` may set a new waiter itself.
  auto then = std::exchange(waiter_, {});
  if (then) then();
}

}  // namespace orbinet::shell
