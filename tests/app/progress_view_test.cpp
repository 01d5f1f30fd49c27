#include "app/progress_view.h"

#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "install/install_state.h"

namespace orbinet::app {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressView::Clock;

constexpr std::uint64_t kTotal = 4'000'000;

install::InstallStatePayload parsing() {
  return {.state = install::InstallState::Parsing};
}
install::InstallStatePayload downloading(double progress,
                                         std::optional<std::uint64_t> reused = std::nullopt) {
  return {.state = install::InstallState::Downloading,
          .progress = progress,
          .total_bytes = kTotal,
          .reused_bytes = reused};
}
install::InstallStatePayload installing(const std::string& role, std::optional<double> progress,
                                        std::optional<std::uint64_t> total = kTotal) {
  return {.state = install::InstallState::Installing,
          .role = role,
          .progress = progress,
          .total_bytes = total};
}

// A view told the install's reports through the observer's calls, its clock set by each.
struct Screen {
  explicit Screen(bool terminal) : view(out, terminal, [this] { return now; }) {}
  void at(Clock::duration t, const install::InstallStatePayload& payload) {
    now = t0 + t;
    observer.state_changed(payload);
  }
  void end(bool succeeded) { observer.finished({.error = !succeeded, .message = std::nullopt}); }

  std::ostringstream out;
  Clock::time_point t0 = Clock::now();
  Clock::time_point now = t0;
  ProgressView view;
  install::InstallObserver& observer = view;
};

TEST(ProgressView, PlainLinesOnStageChangesAndEveryTenPercent) {
  Screen s(false);
  s.at(0s, parsing());
  s.at(0s, downloading(0));
  s.at(100ms, downloading(5));
  s.at(1s, downloading(12));
  s.at(2s, downloading(50));
  s.at(3s, installing("engine", 0.0, 9));
  s.at(4s, installing("installer", std::nullopt, std::nullopt));
  s.view.finish();
  EXPECT_EQ(s.out.str(),
            "Reading the release feed\n"
            "Downloading 0 B of 4.0 MB 0%\n"
            "Downloading 480.0 kB of 4.0 MB 12%  480.0 kB/s\n"
            "Downloading 2.0 MB of 4.0 MB 50%  1.5 MB/s\n"
            "Installing engine 0%\n"
            "Installing engine: done\n"
            "Placing the application\n");
}

TEST(ProgressView, OneRedrawnLineOnATerminal) {
  Screen s(true);
  s.at(0s, downloading(0));
  s.at(10ms, downloading(1));  // too soon: not drawn
  s.at(1s, downloading(50));
  s.view.finish();
  EXPECT_EQ(
      s.out.str(),
      "\r\033[K[------------------------------]   0%  Downloading 0 B of 4.0 MB"
      "\r\033[K[###############---------------]  50%  Downloading 2.0 MB of 4.0 MB  2.0 MB/s\n");
}

// A log shows every stage to its end: the download's last figures even when they fall within
// one step of the line before, each component done once the next begins, and the application
// once the install has succeeded. A download report that comes late, once unpacking has begun,
// is not shown.
TEST(ProgressView, EveryStageEndsInTheLog) {
  Screen s(false);
  s.at(0ms, downloading(0));
  s.at(10ms, downloading(95));
  s.at(20ms, downloading(97));
  s.at(30ms, installing("engine", 0.0));
  s.at(40ms, downloading(100));
  s.at(50ms, installing("bigdata", 29.0));
  s.at(60ms, installing("installer", std::nullopt));
  s.end(true);
  EXPECT_EQ(s.out.str(),
            "Downloading 0 B of 4.0 MB 0%\n"
            "Downloading 3.8 MB of 4.0 MB 95%\n"
            "Downloading 3.9 MB of 4.0 MB 97%\n"
            "Installing engine 0%\n"
            "Installing engine: done\n"
            "Installing bigdata 29%\n"
            "Installing bigdata: done\n"
            "Placing the application\n"
            "Placing the application: done\n");

  // A failed install leaves its stage as it was: the failure follows.
  Screen failing(false);
  failing.at(0s, installing("engine", 0.0));
  failing.end(false);
  EXPECT_EQ(failing.out.str(), "Installing engine 0%\n");

  Screen bar(true);
  bar.at(0s, installing("installer", std::nullopt));
  bar.end(true);
  EXPECT_EQ(bar.out.str(),
            "\r\033[K[------------------------------]       Placing the application"
            "\r\033[K[##############################] 100%  Placing the application: done\n");
}

// After a Retry, 1.8 MB of 4 MB lie verified in the cache and count at once: the speed is the
// network's (100 kB/s here), not the disk's, and the time left follows from it after 3 s.
TEST(ProgressView, ReusedBytesAreNoSpeedAndTheTimeLeftComesAfterThreeSeconds) {
  Screen s(false);
  for (int second = 0; second <= 6; ++second) {
    s.at(std::chrono::seconds(second),
         downloading((1'800'000 + second * 100'000.0) / 40'000, 1'800'000));
  }
  s.view.finish();
  EXPECT_EQ(s.out.str(),
            "Downloading 1.8 MB of 4.0 MB 45%\n"
            "Downloading 2.0 MB of 4.0 MB 50%  100.0 kB/s\n"
            "Downloading 2.4 MB of 4.0 MB 60%  100.0 kB/s, 16 s left\n");
}

// Components of no size at all report a share of nothing (NaN), and a share past any number
// is none either: no percentage is shown, on a log or on the bar.
TEST(ProgressView, AShareThatIsNoNumberShowsNoPercentage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Screen log(false);
  log.at(0s, installing("engine", nan, 0));
  log.at(1s, installing("data", inf, 0));
  EXPECT_EQ(log.out.str(), "Installing engine\nInstalling engine: done\nInstalling data\n");
  Screen bar(true);
  bar.at(0s, installing("engine", nan, 0));
  EXPECT_EQ(bar.out.str(), "\r\033[K[------------------------------]       Installing engine");
}

// Silent mode hands the view to the install as its observer: the install's own reporting
// functions reach it, an end included.
TEST(ProgressView, TheInstallsReportsReachIt) {
  std::ostringstream out;
  const auto view = std::make_shared<ProgressView>(out, false);
  const install::ObserverHandle observer = view;
  install::update_install_state(observer, install::InstallState::Parsing, std::nullopt,
                                std::nullopt, std::nullopt);
  install::update_install_state(observer, install::InstallState::Installing, "installer",
                                std::nullopt, std::nullopt);
  install::send_install_finished(observer, {.error = false, .message = std::nullopt});
  EXPECT_EQ(out.str(),
            "Reading the release feed\n"
            "Placing the application\n"
            "Placing the application: done\n");
}

}  // namespace
}  // namespace orbinet::app
