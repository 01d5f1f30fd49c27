// A shell without windows for the tests: records what would have reached them.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace orbinet::testing {

class HeadlessShell final : public shell::Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  // `on_exit` runs instead of ending the process when given (tests).
  explicit HeadlessShell(std::function<void(int)> on_exit = {}) : on_exit_(std::move(on_exit)) {}

  // Also hands every event to `listener` as it is emitted, in order.
  using Listener = std::function<void(std::string_view event, const std::string& payload)>;
  void set_listener(Listener listener);

  Result<void> emit(std::string_view event, std::string payload_json) override;
  Result<void> navigate_tracker(std::string url) override;
  void close_main_window() override;
  void exit(int status) override;

  [[nodiscard]] std::vector<Event> events() const;
  [[nodiscard]] std::vector<std::string> navigations() const;
  [[nodiscard]] bool main_window_closed() const;
  [[nodiscard]] std::optional<int> exit_status() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> navigations_;
  bool main_closed_ = false;
  std::optional<int> exit_status_;
  std::function<void(int)> on_exit_;
  Listener listener_;
};

}  // namespace orbinet::testing
