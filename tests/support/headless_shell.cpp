/*
 * Keeps the events, tracker addresses, window closing and exit status that real windows would have
 * received, all behind one mutex, and hands tests copies so that they can read while other threads
 * still write.
 */
#include "support/headless_shell.h"

#include "platform/children.h"

namespace orbinet::testing {

Result<void> HeadlessShell::emit(std::string_view event, std::string payload_json) {
  const std::lock_guard lock(mutex_);
  // Runs with the mutex held, so a listener must not call back into this shell. It comes before
  // the move below, which takes the payload away.
  if (listener_) listener_(event, payload_json);
  events_.push_back({std::string(event), std::move(payload_json)});
  return {};
}

void HeadlessShell::set_listener(Listener listener) {
  const std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

Result<void> HeadlessShell::navigate_tracker(std::string url) {
  const std::lock_guard lock(mutex_);
  navigations_.push_back(std::move(url));
  return {};
}

void HeadlessShell::close_main_window() {
  const std::lock_guard lock(mutex_);
  main_closed_ = true;
}

void HeadlessShell::exit(int status) {
  {
    const std::lock_guard lock(mutex_);
    exit_status_ = status;
  }
  // Called after the lock is released, so the callback can itself read exit_status().
  if (on_exit_) {
    on_exit_(status);
    return;
  }
  (void)platform::terminate_children();
  std::exit(status);
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> HeadlessShell::navigations() const {
  const std::lock_guard lock(mutex_);
  return navigations_;
}

bool HeadlessShell::main_window_closed() const {
  const std::lock_guard lock(mutex_);
  return main_closed_;
}

std::optional<int> HeadlessShell::exit_status() const {
  const std::lock_guard lock(mutex_);
  return exit_status_;
}

}  // namespace orbinet::testing
