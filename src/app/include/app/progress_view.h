// What silent mode shows while an install runs: a redrawn bar on a terminal, plain lines
// otherwise. The install's observer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "install/observer.h"

namespace orbinet::app {

class ProgressView final : public install::InstallObserver {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // `now` tells the time of each report (tests step it).
  ProgressView(std::ostream& out, bool terminal, Now now = Clock::now)
      : out_(out), terminal_(terminal), now_(std::move(now)) {}

  // A stage the install has already left (a late download report once unpacking has begun) is
  // not shown again.
  void state_changed(const install::InstallStatePayload& payload) override;
  // finish(), told whether the install succeeded.
  void finished(const install::InstallResult& result) override;
  // Ends the bar's line, so what follows starts on a fresh one; after a successful install the
  // last stage is shown done first.
  void finish(bool succeeded = false);

 private:
  void measure(std::uint64_t reused, Clock::time_point now);
  void draw(Clock::time_point now, bool stage_changed);
  // What the stage being left last showed, or that it is done: no stage stops part-way.
  void end_stage();
  [[nodiscard]] std::string stage_text() const;
  [[nodiscard]] std::string speed_text() const;
  [[nodiscard]] std::string plain_line() const;

  std::ostream& out_;
  bool terminal_;
  Now now_;
  install::InstallState state_ = install::InstallState::Parsing;
  std::string role_;
  // The stage's place in the order an install passes them; none shown yet: -1.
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

}  // namespace orbinet::app
