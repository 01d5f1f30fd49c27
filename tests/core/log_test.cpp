#include "core/log.h"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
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

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Runs `body` with logging configured to `settings`, returning what reached standard output.
template <class Body>
std::string capture_stdout(Body&& body) {
  ::testing::internal::CaptureStdout();
  // A failed ASSERT inside the body returns from the body only, so shutdown and the end of the
  // capture still follow. Shutting down first lets anything written at that point count as output.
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
    // The tag is 15 characters long, so a line is cut down to its level and message, such as
    // "[DEBUG] d". The exact comparison below then proves both the order and that the trace line
    // was dropped.
    words += line.substr(line.find("[orbinet::util]") + 15) + "|";
  }
  EXPECT_EQ(words, "[DEBUG] d|[INFO] i|[WARN] w|[ERROR] e|");
}

// Within the file's limit, so that it holds every line.
TEST(Log, ConcurrentLinesArriveWholeAndInTheSameOrderInBothOutputs) {
  const TempDir dir;
  const auto file = dir / "x.log";
  const auto out = capture_stdout([&] {
    ASSERT_TRUE(configure_logging({.file = file}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 120; ++i)
          logger(target::kDownload).info("thread {} line {}", t, i);
      });
    }
    for (auto& th : threads)
      th.join();
  });
  EXPECT_EQ(out, read_file(file));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 480);
}

// Old lines of exactly `size` bytes, each naming its number; the last is "old <n>".
std::string old_lines(std::size_t size, std::size_t* last = nullptr) {
  std::string out;
  std::size_t n = 0;
  while (out.size() < size) {
    std::string line = "old " + std::to_string(n);
    const std::size_t room = size - out.size();
    // 100 bytes a line; the last takes what is left (at least its name and its line break).
    const std::size_t length = room < 200 ? room : 100;
    line.insert(0, length - line.size() - 1, '.');
    out += line + "\n";
    ++n;
  }
  if (last != nullptr) *last = n - 1;
  return out;
}

// A file larger than the limit is replaced at start. One within it is kept, and the lines of the
// run go after it while it has room; the first line that does not fit drops the oldest ones.
TEST(Log, SizeLimitAtStart) {
  struct Case {
    std::size_t old_size;
    bool whole;     // every old line is still there
    bool last_old;  // the newest old line is still there
  };
  for (const Case c : {Case{30'000, true, true}, Case{40'000, false, true},
                       Case{40'001, false, false}, Case{0, true, false}}) {
    const TempDir dir;
    const auto file = dir / "x.log";
    std::size_t last = 0;
    const auto old = old_lines(c.old_size, &last);
    write_file(file, old);
    capture_stdout([&] {
      ASSERT_TRUE(configure_logging({.file = file}));
      logger(target::kMain).info("new");
    });
    const auto content = read_file(file);
    EXPECT_EQ(content.starts_with(old), c.whole) << c.old_size;
    EXPECT_EQ(content.find("old " + std::to_string(last) + "\n") != std::string::npos, c.last_old)
        << c.old_size;
    EXPECT_LE(content.size(), kLogFileLimit);
    EXPECT_TRUE(content.ends_with("[orbinet][INFO] new\n"));
  }
}

// A run that logs without end leaves a file within the limit that holds its newest lines, each
// whole, after a line that says older ones were removed; a line too long for it is cut.
TEST(Log, SizeLimitWhileWritten) {
  const TempDir dir;
  const auto file = dir / "x.log";
  const std::regex line_form(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[orbinet[:a-z]*\]\[[A-Z]+\] .*)");
  const auto out = capture_stdout([&] {
    ASSERT_TRUE(configure_logging({.file = file}));
    for (int i = 0; i < 20'000; ++i) {
      logger(target::kDownload)
          .info("line {} {}", i, std::string(static_cast<std::size_t>(i % 97), '-'));
      if (i % 500 == 0) {
        ASSERT_LE(std::filesystem::file_size(file), kLogFileLimit) << i;
      }
    }
    logger(target::kMain).info("long {}", std::string(3 * kLogFileLimit, 'x'));
    logger(target::kMain).info("last");
  });
  EXPECT_GT(out.size(), 50 * kLogFileLimit);  // standard output has every line
  const auto content = read_file(file);
  EXPECT_LE(content.size(), kLogFileLimit);
  EXPECT_GE(content.size(), kLogFileLimit / 4);
  EXPECT_EQ(content.find("line 0 "), std::string::npos);
  EXPECT_NE(content.find("line 19999 "), std::string::npos);
  EXPECT_TRUE(content.ends_with("[orbinet][INFO] last\n"));
  std::istringstream lines(content);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(
      line.ends_with("[orbinet][INFO] older lines removed: the log keeps at most 40000 bytes"))
      << line;
  for (; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, line_form)) << line.substr(0, 200);
    if (line.find("] long ") != std::string::npos) {
      EXPECT_LE(line.size() + 1, kLogFileLimit / 4);
      EXPECT_TRUE(line.ends_with("xx\u2026")) << line.substr(line.size() - 20);
    }
  }
}

// What the log holds (addresses, home paths, free space) is for the user alone, an earlier
// file's mode included, and no program the installer starts inherits its descriptor, before or
// after it made room.
TEST(Log, TheFileIsTheUsersAndNoChildInheritsIt) {
  const auto log_descriptors = [](const std::filesystem::path& file) {
    std::vector<int> flags;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec) == file) {
        flags.push_back(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD));
      }
    }
    return flags;
  };
  for (const bool earlier : {false, true}) {
    const TempDir dir;
    const auto file = std::filesystem::canonical(dir.path()) / "x.log";
    if (earlier) {
      write_file(file, "earlier\n");
      std::filesystem::permissions(file, std::filesystem::perms(0644));
    }
    const ScopedUmask umask(0022);
    capture_stdout([&] {
      ASSERT_TRUE(configure_logging({.file = file}));
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
        EXPECT_EQ(log_descriptors(file), std::vector<int>{FD_CLOEXEC}) << earlier << round;
        // Past the limit: the file is made anew.
        for (int i = 0; i < 500; ++i)
          logger(target::kMain).info("{}", std::string(100, 'x'));
      }
    });
  }
}

TEST(Log, AddressesInMessagesKeepNoCredentials) {
  const TempDir dir;
  const auto file = dir / "x.log";
  const auto out = capture_stdout([&] {
    ASSERT_TRUE(configure_logging({.file = file}));
    logger(target::kParser)
        .info("get {} error: {}", "http://user:pa%23ss@h/latest-mac.yml",
              "https://h/a.7z?X-Amz-Signature=5ec2e7 could not be read");
  });
  EXPECT_EQ(out, read_file(file));
  EXPECT_TRUE(
      out.ends_with("get http://***@h/latest-mac.yml error: "
                    "https://h/a.7z?X-Amz-Signature=*** could not be read\n"))
      << out;
}

TEST(Log, UnwritableLocationIsAnError) {
  const TempDir dir;
  write_file(dir / "plain-file", "x");
  // The parent directories cannot be created below a plain file, and the failure comes back as a
  // value to inspect.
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
      ASSERT_TRUE(app::setup_logging(true, debug));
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
