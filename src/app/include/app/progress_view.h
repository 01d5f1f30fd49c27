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

  // One install_state_changed payload. A stage the install has already left (a late download
  // event once unpacking has begun) is not shown again.
  void on_state(std::string_view payload_json, Clock::time_point now = Clock::now());
  // Ends the bar's line, so what follows starts on a fresh one; after a successful install the
  // last stage is shown done first.
  void finish(bool succeeded = false);

 private:
  void draw(Clock::time_point now, bool stage_changed);
  // What the stage being left last showed, or that it is done: no stage stops part-way.
  void end_stage();
  [[nodiscard]] std::string stage_text() const;
  [[nodiscard]] std::string speed_text() const;
  [[nodiscard]] std::string plain_line() const;

  std::ostream& out_;
  bool terminal_;
  std::string state_;
  std::string role_;
  int rank_ = -1;
  std::optional<double> percent_;
  std::uint64_t total_ = 0;
  // Whether the latest event of this stage has been shown (a plain line, or the bar).
  bool shown_ = true;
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
