#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/installer_copy.h"
#include "app/instance_name.h"
#include "core/build_settings.h"
#include "platform/single_instance.h"
#include "support/command.h"
#include "support/scoped.h"

namespace orbinet::app {
namespace {

// Runs the installer binary with a given HOME; standard error is folded into the output.
testing::CommandResult run_installer(const std::string& home, const std::string& args) {
  return testing::run_command(
      "env -u XDG_STATE_HOME -u XDG_DATA_HOME -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home + "' " +
      ORBINET_INSTALLER + " " + args + " 2>&1");
}

TEST(Startup, DebugLinesFromTheFirstLine) {
  const testing::TempDir home;
  run_installer(home.path().string(), "--debug");
  const auto log = testing::read_file(home.path() / ".local/state" / std::string(build::kBundleId) /
                                      (std::string(build::kInstallerName) + ".log"));
  EXPECT_NE(log.find("[orbinet][DEBUG] start "), std::string::npos) << log;
  // The date in brackets takes 12 characters and the time 10, so a first debug tag at offset 22
  // sits on the very first line; an earlier line of another level would push it further along.
  EXPECT_EQ(log.find("[orbinet][DEBUG]"), 22U) << log;  // right after the date and time
}

TEST(Startup, UnwritableLogLocationStopsWithAClearMessage) {
  const testing::TempDir dir;
  testing::write_file(dir / "not-a-dir", "x");
  const auto r = run_installer((dir / "not-a-dir").string(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(": cannot start: cannot create log directory "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Not a directory"), std::string::npos) << r.out;
}

TEST(Startup, DeveloperOptionsOutOfRangeStopWithStatus2) {
  const testing::TempDir home;
  // The first value, 10^17, still fits in a signed 64-bit integer, so refusing it takes a range
  // check and not just a failed parse.
  for (const std::string option :
       {"--timeout-ms=100000000000000000", "--timeout-ms=abc", "--timeout-ms=", "--timeout-ms=0",
        "--timeout-ms=86400001", "--quit-delay-ms=-1", "--quit-delay-ms=1.5"}) {
    const auto r = run_installer(home.path().string(), "--silent '" + option + "'");
    EXPECT_EQ(r.status, 2) << option;
    const auto name = option.substr(0, option.find('='));
    EXPECT_NE(r.out.find(": " + name + ": \"" + option.substr(option.find('=') + 1) +
                         "\" is not a whole number of milliseconds from "),
              std::string::npos)
        << r.out;
  }
}

// The window shell is loaded only from beside the real executable: a copy of the installer
// without it cannot open its window, whatever the working directory or the loader's search path
// hold, and one of another build is refused before any of its code runs.
TEST(Startup, TheWindowModuleComesOnlyFromBesideTheExecutable) {
  namespace fs = std::filesystem;
  const testing::TempDir dir;
  const auto copy = testing::copy_installer(dir / "bin");
  const fs::path module = ORBINET_WINDOW_MODULE;
  const auto run = [&](const std::string& env) {
    return testing::run_command("cd '" + module.parent_path().string() + "' && env -u DISPLAY " +
                                env + " HOME='" + dir.path().string() + "' '" + copy.string() +
                                "' 2>&1");
  };
  const auto beside = (copy.parent_path() / "orbinet-window.so").string();
  // The good module is now reachable both from the working directory and through the loader's
  // search path, yet the error must name the path beside the copy. This run has to come before the
  // foreign module is put there.
  const auto missing = run("LD_LIBRARY_PATH='" + module.parent_path().string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find(": cannot start: cannot load the window module: " + beside +
                             ": cannot open shared object file"),
            std::string::npos)
      << missing.out;

  // A file now exists at the expected path, so the failure must move on from a missing module to a
  // mismatched build.
  fs::copy_file(ORBINET_FOREIGN_WINDOW_MODULE, beside);
  const auto foreign = run("");
  EXPECT_EQ(foreign.status, 1);
  EXPECT_NE(foreign.out.find(": cannot start: the window module " + beside +
                             " belongs to another build of the installer"),
            std::string::npos)
      << foreign.out;
}

// The launcher finds the program behind it only beside itself: alone, it still answers
// --version, and fails any other start clearly.
TEST(Startup, TheLauncherRunsOnlyTheProgramBesideIt) {
  namespace fs = std::filesystem;
  const testing::TempDir dir;
  fs::create_directories(dir / "bin");
  const auto alone = dir / "bin" / "orbinet-installer";
  fs::copy_file(ORBINET_INSTALLER, alone);
  const auto engine = fs::path(ORBINET_INSTALLER_ENGINE).filename().string();
  const auto version = testing::run_command("'" + alone.string() + "' --version 2>&1");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            std::string(build::kInstallerName) + " " + std::string(build::kVersion) + "\n");
  // Not taken from the working directory or the search path either.
  const auto silent =
      testing::run_command("cd '" + fs::path(ORBINET_INSTALLER_ENGINE).parent_path().string() +
                           "' && PATH=.:$PATH '" + alone.string() + "' --silent 2>&1");
  EXPECT_EQ(silent.status, 1);
  EXPECT_NE(silent.out.find(": cannot start: cannot run " + engine +
                            " beside this program: No such file or directory"),
            std::string::npos)
      << silent.out;
}

// Whether `fd` has something to read (or its writer is gone) within `limit`: no test waits for
// ever on a helper process.
bool readable_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

std::filesystem::path data_folder(const std::filesystem::path& home) {
  return home / ".local/share" / std::string(build::kProductName);
}

constexpr auto kHelperLimit = std::chrono::seconds(30);

// The single-instance name is open to every user of the machine. A process of another user
// that holds it first must neither receive a launch's arguments nor keep the installer from
// running.
TEST(Startup, AnotherUsersHolderOfTheInstanceNameHearsNothingAndBlocksNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const testing::TempDir home;
  std::array<int, 2> heard{};
  ASSERT_EQ(::pipe2(heard.data(), O_CLOEXEC), 0);
  std::array<int, 2> ready{};
  ASSERT_EQ(::pipe2(ready.data(), O_CLOEXEC), 0);
  const std::string name =
      platform::single_instance_name(single_instance_id(data_folder(home.path())));
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(ready[0]);
    ::close(heard[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), length) != 0 ||
        ::listen(listener, 8) != 0) {
      ::_exit(1);
    }
    (void)::write(ready[1], "r", 1);
    std::size_t total = 0;
    for (;;) {
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) ::_exit(0);
      std::array<char, 4096> buf{};
      for (ssize_t n; (n = ::read(peer, buf.data(), buf.size())) > 0;)
        total += static_cast<std::size_t>(n);
      ::close(peer);
      const std::string count = std::to_string(total) + "\n";
      (void)::write(heard[1], count.data(), count.size());
    }
  }
  // Only the child writes: a child that ends early ends these reads too.
  ::close(ready[1]);
  ::close(heard[1]);
  const auto end_other = [&] {
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
  };
  char byte = 0;
  const bool listening = readable_within(ready[0], kHelperLimit) && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!listening) {
    end_other();
    ::close(heard[0]);
    FAIL() << "the other user's process did not take the name";
  }

  const auto r =
      run_installer(home.path().string(),
                    "--silent --feed-url http://127.0.0.1:1/latest-mac.yml "
                    "--config-origin=http://127.0.0.1:1 --report-origin=http://127.0.0.1:1");
  end_other();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("install failed: get yml info failure"), std::string::npos) << r.out;
  std::string counts;
  std::array<char, 64> buf{};
  for (ssize_t n; (n = ::read(heard[0], buf.data(), buf.size())) > 0;)
    counts.append(buf.data(), static_cast<std::size_t>(n));
  ::close(heard[0]);
  EXPECT_EQ(counts.find_first_not_of("0\n"), std::string::npos) << counts;  // not one byte
  const auto log = testing::read_file(home.path() / ".local/state" / std::string(build::kBundleId) /
                                      (std::string(build::kInstallerName) + ".log"));
  EXPECT_NE(log.find("single instance unavailable: the single-instance name is held by another "
                     "user's process"),
            std::string::npos)
      << log;
}

// One installer at a time means one per product data folder: an installer at work for another
// home (another user's session, a script with its own HOME, a second checkout's tests) blocks
// nothing, and a second launch for the same folder still hands its arguments over.
TEST(Startup, OneInstallerPerDataFolder) {
  const testing::TempDir busy_home;
  const testing::TempDir other_home;
  // A feed server that takes the connection and never answers holds the first installer at
  // work for as long as this test needs it.
  const int feed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(feed, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(feed, 8), 0);
  ASSERT_EQ(::getsockname(feed, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const std::string held_feed =
      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/latest-mac.yml";

  std::array<int, 2> out{};
  ASSERT_EQ(::pipe2(out.data(), O_CLOEXEC), 0);
  const std::string busy_line =
      "exec env -u XDG_STATE_HOME -u XDG_DATA_HOME -u DISPLAY -u WAYLAND_DISPLAY HOME='" +
      busy_home.path().string() + "' " + ORBINET_INSTALLER + " --silent --feed-url " + held_feed +
      " --config-origin=http://127.0.0.1:1 --report-origin=http://127.0.0.1:1 --timeout-ms=60000";
  const pid_t busy = ::fork();
  ASSERT_GE(busy, 0);
  if (busy == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execl("/bin/sh", "sh", "-c", busy_line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  const auto end_busy = [&] {
    ::kill(busy, SIGKILL);
    ::waitpid(busy, nullptr, 0);
    ::close(out[0]);
    ::close(feed);
  };
  // It asks for the feed only after it has claimed its name.
  if (!readable_within(feed, kHelperLimit)) {
    end_busy();
    FAIL() << "the first installer never asked for its feed";
  }

  const auto other = run_installer(
      other_home.path().string(),
      "--silent --feed-url http://127.0.0.1:1/latest-mac.yml --config-origin=http://127.0.0.1:1 "
      "--report-origin=http://127.0.0.1:1");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.out.find("install failed: get yml info failure"), std::string::npos) << other.out;
  EXPECT_EQ(other.out.find("another installer"), std::string::npos) << other.out;

  const auto same = run_installer(busy_home.path().string(), "--silent --feed-url http://x.test/");
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.out.find("another installer is already running"), std::string::npos) << same.out;
  // The running one heard of it.
  std::string heard;
  std::array<char, 4096> buf{};
  while (heard.find("http://x.test/") == std::string::npos &&
         readable_within(out[0], kHelperLimit)) {
    const ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n <= 0) break;
    heard.append(buf.data(), static_cast<std::size_t>(n));
  }
  end_busy();
  EXPECT_NE(heard.find(std::string(build::kInstallerName) + ", [\"" + ORBINET_INSTALLER +
                       "\", \"--silent\", \"--feed-url\", \"http://x.test/\"], "),
            std::string::npos)
      << heard;
}

}  // namespace
}  // namespace orbinet::app
