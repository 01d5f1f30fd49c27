// The tracking window's addresses, loaded one after another: a navigation asked while a page
// loads would cut that load short, and its state would never reach the server. Each waits until
// the one before has finished or failed, or has loaded for the time limit. One thread only (the
// window's main thread).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace orbinet::shell {

// The queue's timers: the window's main loop, or a test's hand.
class TrackerClock {
 public:
  using Alarm = unsigned;  // 0 is none
  TrackerClock() = default;
  TrackerClock(const TrackerClock&) = delete;
  TrackerClock& operator=(const TrackerClock&) = delete;
  virtual ~TrackerClock() = default;
  // Calls `ring` once, `after` from now, unless cancelled before.
  virtual Alarm start(std::chrono::milliseconds after, std::function<void()> ring) = 0;
  // Stops an alarm that has not rung.
  virtual void cancel(Alarm alarm) = 0;
};

class TrackerQueue {
 public:
  // Starts loading `url` in the tracking view; false when there is no view, and the address
  // waits.
  using Load = std::function<bool(const std::string& url)>;
  using Log = std::function<void(std::string_view line)>;

  TrackerQueue(TrackerClock& clock, std::chrono::milliseconds limit, Load load, Log log);
  TrackerQueue(const TrackerQueue&) = delete;
  TrackerQueue& operator=(const TrackerQueue&) = delete;
  ~TrackerQueue();

  // Loads `url` once every address before it has had its turn.
  void push(std::string url);
  // The view's load has finished or failed (its view shows an error page then).
  void load_ended();
  // Nothing loading, nothing waiting.
  [[nodiscard]] bool idle() const { return !loading_ && pending_.empty(); }
  // Calls `then` once the queue is idle, or after the time limit, whichever comes first: the
  // last state is on its way to its server when the installer ends. A later call replaces it.
  void when_idle(std::function<void()> then);

 private:
  void next();
  void on_limit();
  void stop(TrackerClock::Alarm& alarm);
  void release_waiter();

  TrackerClock& clock_;
  std::chrono::milliseconds limit_;
  Load load_;
  Log log_;
  std::deque<std::string> pending_;
  std::string current_;  // the address loading now
  bool loading_ = false;
  int cut_short_ = 0;  // loads abandoned at the limit whose end is still to come
  TrackerClock::Alarm limit_alarm_ = 0;
  std::function<void()> waiter_;
  TrackerClock::Alarm waiter_alarm_ = 0;
};

}  // namespace orbinet::shell
