/*
 * Shows an install's progress as a bar redrawn in place on a terminal, or as separate lines
 * elsewhere. Each state_changed closes the stage being left, stores the new report, lets measure
 * update speed and time left while downloading, then calls draw. finished passes the outcome to
 * finish, which closes the last stage and the open bar line. The stored stage, percentage and
 * total are shared by all the text builders, so they must be set before drawing.
 */
#include "app/progress_view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/text.h"
#include "parser/feed.h"

namespace orbinet::app {
namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kSpeedWindow = std::chrono::seconds(1);
constexpr int kPlainStep = 10;  // percent between plain progress lines
// The time left is told once this much of the download has been measured.
constexpr auto kTimeLeftAfter = std::chrono::seconds(3);

std::string human_bytes(double bytes) {
  constexpr double kUnit = 1000.0;
  constexpr std::array<const char*, 4> kUnits = {"B", "kB", "MB", "GB"};
  if (bytes < kUnit) return fmt::format("{:.0f} B", bytes);
  std::size_t unit = 0;
  while (bytes >= kUnit && unit + 1 < kUnits.size()) {
    bytes /= kUnit;
    ++unit;
  }
  return fmt::format("{:.1f} {}", bytes, kUnits[unit]);
}

std::string duration_text(double seconds) {
  // Rounded up, so a remaining 0.2 seconds reads "1 s" and not "0 s". 3725 seconds reads "1 h 2
  // min".
  const auto s = static_cast<long long>(std::ceil(seconds));
  constexpr long long kMinute = 60;
  constexpr long long kHour = 3600;
  if (s < kMinute) return fmt::format("{} s", s);
  if (s < kHour) return fmt::format("{} min {} s", s / kMinute, s % kMinute);
  return fmt::format("{} h {} min", s / kHour, s % kHour / kMinute);
}

// The stages in the order an install passes them.
int rank_of(install::InstallState state) {
  switch (state) {
    case install::InstallState::Parsing:
      return 0;
    case install::InstallState::Downloading:
      return 1;
    case install::InstallState::Installing:
      return 2;
  }
  return -1;
}

}  // namespace

void ProgressView::state_changed(const install::InstallStatePayload& payload) {
  const auto now = now_();
  const std::string role = payload.role.value_or("");
  const int rank = rank_of(payload.state);
  // A late report of an earlier stage is dropped, so the view never goes back; one of equal rank
  // passes, as when Installing moves to another role.
  if (rank < rank_) return;
  const bool stage_changed = rank_ < 0 || payload.state != state_ || role != role_;
  // Must run before the fields below are overwritten: it prints the old stage from them.
  if (stage_changed) end_stage();
  rank_ = rank;
  state_ = payload.state;
  role_ = role;
  // A share of nothing (no bytes at all) is no percentage.
  percent_ = payload.progress && std::isfinite(*payload.progress) ? payload.progress : std::nullopt;
  total_ = payload.total_bytes.value_or(0);
  if (state_ == install::InstallState::Downloading && percent_ && total_ > 0) {
    measure(payload.reused_bytes.value_or(0), now);
  }
  draw(now, stage_changed);
}

void ProgressView::finished(const install::InstallResult& result) {
  finish(!result.error);
}

// Bytes the cache or an earlier attempt held came from no network: a speed leaves them out.
void ProgressView::measure(std::uint64_t reused_bytes, Clock::time_point now) {
  const auto reused = static_cast<double>(reused_bytes);
  const double bytes = *percent_ / 100.0 * static_cast<double>(total_);
  // With 1000 bytes in total, 50 percent done and 300 reused, 200 were downloaded. The floor of 0
  // covers a reused count above the bytes done.
  const double downloaded = std::max(0.0, bytes - reused);
  if (!sample_) {
    sample_ = {now, downloaded};
    first_sample_ = sample_;
  } else if (now - sample_->first >= kSpeedWindow) {
    const double seconds = std::chrono::duration<double>(now - sample_->first).count();
    speed_ = std::max(0.0, downloaded - sample_->second) / seconds;
    sample_ = {now, downloaded};
  }
  if (first_sample_ && now - first_sample_->first >= kTimeLeftAfter) {
    const double seconds = std::chrono::duration<double>(now - first_sample_->first).count();
    const double average = (downloaded - first_sample_->second) / seconds;
    // Average speed since the first sample, steadier than the last window: 20 MB in 4 s is 5 MB/s,
    // so 50 MB left take 10 s. Without any gain there is no estimate, which also avoids dividing
    // by zero.
    seconds_left_ =
        average > 0 ? std::optional((static_cast<double>(total_) - bytes) / average) : std::nullopt;
  }
}

std::string ProgressView::stage_text() const {
  if (state_ == install::InstallState::Parsing) return "Reading the release feed";
  if (state_ == install::InstallState::Downloading) {
    if (total_ == 0) return "Downloading";  // the sizes are not known yet
    // The bytes done at this moment, of the whole download.
    const double share = percent_ ? std::clamp(*percent_, 0.0, 100.0) / 100.0 : 0.0;
    const auto total = static_cast<double>(total_);
    return "Downloading " + human_bytes(share * total) + " of " + human_bytes(total);
  }
  if (role_ == parser::kInstallerRole) return "Placing the application";
  return "Installing " + printable(role_);
}

std::string ProgressView::speed_text() const {
  if (state_ != install::InstallState::Downloading || !speed_) return "";
  std::string speed = "  " + human_bytes(*speed_) + "/s";
  if (seconds_left_) speed += ", " + duration_text(*seconds_left_) + " left";
  return speed;
}

std::string ProgressView::plain_line() const {
  // Clamped before the cast, since converting a double out of int's range is undefined. -1 stands
  // for no percentage and leaves the figure out.
  const int percent = percent_ ? static_cast<int>(std::clamp(*percent_, 0.0, 100.0)) : -1;
  return stage_text() + (percent >= 0 ? fmt::format(" {}%", percent) : "") + speed_text();
}

void ProgressView::draw(Clock::time_point now, bool stage_changed) {
  // Stays false when this report is held back, which tells end_stage that the last figures are
  // still unprinted.
  shown_ = false;
  const int percent = percent_ ? static_cast<int>(std::clamp(*percent_, 0.0, 100.0)) : -1;
  if (!terminal_) {
    const int step = percent < 0 ? -1 : percent / kPlainStep;
    // Within a stage only a download prints again, and only on reaching a new step: 47 percent is
    // step 4, so the next line comes at 50.
    if (!stage_changed &&
        (state_ != install::InstallState::Downloading || step <= last_plain_step_)) {
      return;
    }
    last_plain_step_ = stage_changed ? step : std::max(step, last_plain_step_);
    out_ << plain_line() << '\n' << std::flush;
    shown_ = true;
    return;
  }
  // A stage change is drawn at once, whatever the interval.
  if (!stage_changed && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  // 47 percent fills 47 * 30 / 100 = 14 places and leaves 16 dashes.
  const int filled = percent < 0 ? 0 : percent * kBarWidth / 100;
  // Returns to the line's start and clears it, so a shorter text leaves nothing of the longer one
  // before it.
  out_ << "\r\033[K[" << std::string(static_cast<std::size_t>(filled), '#')
       << std::string(static_cast<std::size_t>(kBarWidth - filled), '-') << "] "
       << (percent >= 0 ? fmt::format("{:3}%", percent) : std::string("    ")) << "  "
       << stage_text() << speed_text() << std::flush;
  line_open_ = true;
  shown_ = true;
}

// Writes the closing line of the stage still held in the fields; on a terminal it writes nothing,
// as the bar is simply redrawn.
void ProgressView::end_stage() {
  if (rank_ < 0) return;
  if (state_ == install::InstallState::Downloading) {
    // Its last figures, when the steps or the redraw interval held them back.
    if (!shown_ && !terminal_) out_ << plain_line() << '\n' << std::flush;
  } else if (state_ == install::InstallState::Installing && !terminal_) {
    // Unpacking reports no progress of its own: the next stage is what says it is over.
    out_ << stage_text() << ": done\n" << std::flush;
  }
  shown_ = true;
}

void ProgressView::finish(bool succeeded) {
  if (succeeded) {
    end_stage();
    // Only success fills the bar; after a failure or a stop the last drawn one stays as it was.
    if (terminal_ && rank_ >= 0) {
      out_ << "\r\033[K[" << std::string(kBarWidth, '#') << "] 100%  " << stage_text() << ": done"
           << std::flush;
      line_open_ = true;
    }
  }
  // The bar is drawn without a newline, so one is added before other output follows. Clearing the
  // flag keeps a later finish(false) from adding a blank line.
  if (line_open_) out_ << '\n' << std::flush;
  line_open_ = false;
}

}  // namespace orbinet::app
