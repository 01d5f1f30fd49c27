#include "app/progress_view.h"

#include <sstream>

#include <gtest/gtest.h>

namespace orbinet {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressView::Clock;

const std::string kParsing =
    R"({"state":"Parsing","role":null,"progress":null,"total_bytes":null})";
std::string downloading(double progress) {
  return R"({"state":"Downloading","role":null,"progress":)" + std::to_string(progress) +
         R"(,"total_bytes":4000000})";
}

TEST(ProgressView, PlainLinesOnStageChangesAndEveryTenPercent) {
  std::ostringstream out;
  ProgressView view(out, false);
  const auto t0 = Clock::now();
  view.on_state(kParsing, t0);
  view.on_state(downloading(0), t0);
  view.on_state(downloading(5), t0 + 100ms);
  view.on_state(downloading(12), t0 + 1s);
  view.on_state(downloading(50), t0 + 2s);
  view.on_state(R"({"state":"Installing","role":"engine","progress":0.0,"total_bytes":9})",
                t0 + 3s);
  view.on_state(R"({"state":"Installing","role":"installer","progress":null,"total_bytes":null})",
                t0 + 4s);
  view.finish();
  EXPECT_EQ(out.str(),
            "Reading the release feed\n"
            "Downloading 0 B of 4.0 MB 0%\n"
            "Downloading 480.0 kB of 4.0 MB 12%  480.0 kB/s\n"
            "Downloading 2.0 MB of 4.0 MB 50%  1.5 MB/s\n"
            "Installing engine 0%\n"
            "Installing engine: done\n"
            "Placing the application\n");
}

TEST(ProgressView, OneRedrawnLineOnATerminal) {
  std::ostringstream out;
  ProgressView view(out, true);
  const auto t0 = Clock::now();
  view.on_state(downloading(0), t0);
  view.on_state(downloading(1), t0 + 10ms);  // too soon: not drawn
  view.on_state(downloading(50), t0 + 1s);
  view.finish();
  EXPECT_EQ(
      out.str(),
      "\r\033[K[------------------------------]   0%  Downloading 0 B of 4.0 MB"
      "\r\033[K[###############---------------]  50%  Downloading 2.0 MB of 4.0 MB  2.0 MB/s\n");
}

std::string installing(const std::string& role, const std::string& progress) {
  return R"({"state":"Installing","role":")" + role + R"(","progress":)" + progress +
         R"(,"total_bytes":4000000})";
}

// A log shows every stage to its end: the download's last figures even when they fall within
// one step of the line before, each component done once the next begins, and the application
// once the install has succeeded. A download event that comes late, once unpacking has begun,
// is not shown.
TEST(ProgressView, EveryStageEndsInTheLog) {
  std::ostringstream out;
  ProgressView view(out, false);
  const auto t0 = Clock::now();
  view.on_state(downloading(0), t0);
  view.on_state(downloading(95), t0 + 10ms);
  view.on_state(downloading(97), t0 + 20ms);
  view.on_state(installing("engine", "0.0"), t0 + 30ms);
  view.on_state(downloading(100), t0 + 40ms);
  view.on_state(installing("bigdata", "29.0"), t0 + 50ms);
  view.on_state(installing("installer", "null"), t0 + 60ms);
  view.finish(true);
  EXPECT_EQ(out.str(),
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
  std::ostringstream failed;
  ProgressView failing(failed, false);
  failing.on_state(installing("engine", "0.0"), t0);
  failing.finish(false);
  EXPECT_EQ(failed.str(), "Installing engine 0%\n");

  std::ostringstream bar;
  ProgressView terminal(bar, true);
  terminal.on_state(installing("installer", "null"), t0);
  terminal.finish(true);
  EXPECT_EQ(bar.str(),
            "\r\033[K[------------------------------]       Placing the application"
            "\r\033[K[##############################] 100%  Placing the application: done\n");
}

// After a Retry, 1.8 MB of 4 MB lie verified in the cache and count at once: the speed is the
// network's (100 kB/s here), not the disk's, and the time left follows from it after 3 s.
TEST(ProgressView, ReusedBytesAreNoSpeedAndTheTimeLeftComesAfterThreeSeconds) {
  std::ostringstream out;
  ProgressView view(out, false);
  const auto t0 = Clock::now();
  const auto at = [](double downloaded) {
    return R"({"state":"Downloading","role":null,"progress":)" +
           std::to_string((1'800'000 + downloaded) / 40'000) +
           R"(,"total_bytes":4000000,"reused_bytes":1800000})";
  };
  for (int second = 0; second <= 6; ++second)
    view.on_state(at(second * 100'000.0), t0 + std::chrono::seconds(second));
  view.finish();
  EXPECT_EQ(out.str(),
            "Downloading 1.8 MB of 4.0 MB 45%\n"
            "Downloading 2.0 MB of 4.0 MB 50%  100.0 kB/s\n"
            "Downloading 2.4 MB of 4.0 MB 60%  100.0 kB/s, 16 s left\n");
}

}  // namespace
}  // namespace orbinet
