#include "core/log.h"

#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/logging_setup.h"
#include "core/build_settings.h"
#include "support/scoped.h"

namespace orbinet {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs `body` with logging configured to `settings`, returning what reached standard output.
template <class Body>
std::string capture_stdout(Body&& body) {
  ::testing::internal::CaptureStdout();
  body();
  shutdown_logging();
  return ::testing::internal::GetCapturedStdout();
}

TEST(Log, LineFormatIsExactAndInUtcOnBothOutputs) {
  const TempDir dir;
  const auto file = dir / "logs" / "nested" / "Demo Installer.log";
  // The log's clock, not time(): glibc's time() reads a coarse clock that can still be in the
  // second before the one the log stamps.
  const auto seconds_now = [] {
    return std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  };
  const std::time_t before = seconds_now();
  const auto out = capture_stdout([&] {
    ASSERT_TRUE(configure_logging({.level = spdlog::level::info, .file = file}));
    logger(target::kParser).info("start get feed info from {}", "http://x/latest-mac.yml");
  });
  const std::time_t after = seconds_now();

  EXPECT_EQ(out, read_file(file));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      out, m,
      std::regex(
          R"(\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[orbinet::parser\]\[INFO\] )"
          R"(start get feed info from http://x/latest-mac\.yml\n)")))
      << out;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  const std::time_t stamped = timegm(&tm);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

TEST(Log, LevelWordsAndFiltering) {
  const TempDir dir;
  const auto file = dir / "x.log";
  const auto out = capture_stdout([&] {
    ASSERT_TRUE(configure_logging({.level = spdlog::level::debug, .file = file}));
    auto& log = logger(target::kUtil);
    log.trace("dropped");
    log.debug("d");
    log.info("i");
    log.warn("w");
    log.error("e");
  });
  std::string words;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    words += line.substr(line.find("[orbinet::util]") + 15) + "|";
  }
  EXPECT_EQ(words, "[DEBUG] d|[INFO] i|[WARN] w|[ERROR] e|");
}

TEST(Log, ConcurrentLinesArriveWholeAndInTheSameOrderInBothOutputs) {
  const TempDir dir;
  const auto file = dir / "x.log";
  const auto out = capture_stdout([&] {
    ASSERT_TRUE(configure_logging({.file = file}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i)
          logger(target::kDownload).info("thread {} line {}", t, i);
      });
    }
    for (auto& th : threads)
      th.join();
  });
  EXPECT_EQ(out, read_file(file));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 800);
}

// The file is only examined at start: larger than the limit means a fresh file.
TEST(Log, SizeLimitAtStart) {
  struct Case {
    std::size_t old_size;
    bool kept;
  };
  for (const Case c : {Case{40'000, true}, Case{40'001, false}, Case{0, true}}) {
    const TempDir dir;
    const auto file = dir / "x.log";
    write_file(file, std::string(c.old_size, 'o'));
    capture_stdout([&] {
      ASSERT_TRUE(configure_logging({.file = file}));
      logger(target::kMain).info("new");
    });
    const auto content = read_file(file);
    EXPECT_EQ(content.starts_with(std::string(c.old_size, 'o')), c.kept) << c.old_size;
    EXPECT_EQ(content.size() > c.old_size, c.kept) << c.old_size;
    EXPECT_TRUE(content.ends_with("[orbinet][INFO] new\n"));
  }
}

TEST(Log, UnwritableLocationIsAnError) {
  const TempDir dir;
  write_file(dir / "plain-file", "x");
  auto r = configure_logging({.file = dir / "plain-file" / "sub" / "x.log"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("cannot create log directory"), std::string::npos);
  EXPECT_NE(r.error().message.find("Not a directory"), std::string::npos);
}

// Start-up's own configuration: the file under the user's state directory, at the level
// the command line chose.
TEST(Log, StartupLevelAndFileLocation) {
  for (const bool debug : {true, false}) {
    const TempDir home;
    const testing::ScopedEnv h("HOME", home.path().string());
    const testing::ScopedEnv x("XDG_STATE_HOME", std::nullopt);
    const auto out = capture_stdout([&] {
      ASSERT_TRUE(setup_logging(true, debug));
      logger(target::kMain).debug("first");
      logger(target::kMain).info("second");
    });
    const auto file = home.path() / ".local/state" / std::string(build::kBundleId) /
                      (std::string(build::kInstallerName) + ".log");
    EXPECT_EQ(read_file(file), out);
    EXPECT_EQ(out.find("[DEBUG] first") != std::string::npos, debug);
    EXPECT_NE(out.find("[INFO] second"), std::string::npos);
  }
}

}  // namespace
}  // namespace orbinet
