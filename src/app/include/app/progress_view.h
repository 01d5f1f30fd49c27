// What silent mode shows while an install runs: a redrawn bar on a terminal, plain lines
// otherwise. Fed with the install's events.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace orbinet {

class ProgressView {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressView(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  // One install_state_changed payload.
  void on_state(std::string_view payload_json, Clock::time_point now = Clock::now());
  // Ends the bar's line, so what follows starts on a fresh one.
  void finish();

 private:
  void draw(Clock::time_point now, bool stage_changed);
  [[nodiscard]] std::string stage_text() const;

  std::ostream& out_;
  bool terminal_;
  std::string state_;
  std::string role_;
  std::optional<double> percent_;
  std::uint64_t total_ = 0;
  // Download speed: bytes downloaded (not reused) between two samples at least a second apart.
  std::optional<std::pair<Clock::time_point, double>> sample_;
  std::optional<double> speed_;
  // The time left, from the average since the first sample once it spans kTimeLeftAfter.
  std::optional<std::pair<Clock::time_point, double>> first_sample_;
  std::optional<double> seconds_left_;
  Clock::time_point last_draw_{};
  int last_plain_step_ = -1;
  bool line_open_ = false;
};

}  // namespace orbinet
