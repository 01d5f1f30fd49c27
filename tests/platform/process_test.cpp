#include "platform/process.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "platform/paths.h"
#include "support/scoped.h"

namespace orbinet::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// A shell command that writes the descriptors it was started with, "<fd> <target>" a line, to
// `out` (renamed into place, so the file is never seen half-written); the descriptor `ls` opens to
// read the listing names that listing itself and is left out.
std::string list_descriptors(const fs::path& out) {
  const std::string quoted = "'" + out.string() + "'";
  return "ls -l /proc/self/fd | sed -n 's/.* \\([0-9]*\\) -> \\(.*\\)/\\1 \\2/p' | "
         "grep -v ' /proc/[0-9]*/fd$' > " +
         quoted + ".tmp && mv " + quoted + ".tmp " + quoted;
}

std::vector<std::string> descriptors_in(const std::string& listing) {
  std::vector<std::string> fds;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    fds.push_back(line.substr(0, line.find(' ')));
  std::sort(fds.begin(), fds.end());
  return fds;
}

struct SpawnCase {
  std::string name;
  // Starts the listing through one of the ways the installer starts programs.
  std::function<Result<void>(const std::string& command, const fs::path& dir)> start;
  friend void PrintTo(const SpawnCase& c, std::ostream* os) { *os << c.name; }
};

class Descriptors : public ::testing::TestWithParam<SpawnCase> {};

// Whatever this process holds, opened close-on-exec or not, a program it starts holds only its
// standard streams.
TEST_P(Descriptors, AChildHoldsOnlyItsStandardStreams) {
  const TempDir dir;
  const UniqueFd file(::open("/dev/null", O_RDONLY));
  std::array<int, 2> pair{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
  const UniqueFd one(pair[0]);
  const UniqueFd other(pair[1]);
  std::array<int, 2> pipe_ends{};
  ASSERT_EQ(::pipe(pipe_ends.data()), 0);
  const UniqueFd read_end(pipe_ends[0]);
  const UniqueFd write_end(pipe_ends[1]);
  ASSERT_TRUE(file);

  const auto out = dir / "fds";
  const auto started = GetParam().start(list_descriptors(out), dir.path());
  ASSERT_TRUE(started) << started.error().message;
  // A detached child ends on its own time.
  for (int i = 0; i < 200 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const auto listing = read_file(out);
  EXPECT_EQ(descriptors_in(listing), (std::vector<std::string>{"0", "1", "2"})) << listing;
}

Result<void> ended_well(const Result<std::optional<int>>& ran) {
  if (!ran) return ran.error();
  if (*ran != 0) return make_error("the listing failed");
  return {};
}

const std::vector<SpawnCase> kSpawnCases = {
    // 7z and the proxy helper.
    {"Captured",
     [](const std::string& command, const fs::path&) -> Result<void> {
       const auto ran = run_capture("/bin/sh", {"-c", command});
       if (!ran) return ran.error();
       if (ran->exit_code != 0) return make_error(ran->err);
       return {};
     }},
    {"Waited",
     [](const std::string& command, const fs::path&) {
       return ended_well(run_and_wait("/bin/sh", {"-c", command}));
     }},
    // The opened application.
    {"Detached",
     [](const std::string& command, const fs::path&) {
       return start_detached("/bin/sh", {"-c", command});
     }},
    // The administrator's prompt, and what it runs.
    {"Elevated",
     [](const std::string& command, const fs::path& dir) -> Result<void> {
       const auto prompt = dir / "pkexec";
       testing::write_file(prompt, "#!/bin/sh\nexec \"$@\"\n");
       fs::permissions(prompt, fs::perms::owner_all);
       const auto ran = run_elevated(prompt, command);
       if (!ran) return ran.error();
       if (ran->exit_code != 0) return make_error(ran->err);
       return {};
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, Descriptors, ::testing::ValuesIn(kSpawnCases),
                         [](const auto& test) { return test.param.name; });

// The system's programs come from where Debian puts them, whatever PATH says.
TEST(HelperPrograms, AreNamedByTheirPlaces) {
  const auto helpers = default_helper_programs();
  EXPECT_EQ(helpers.elevate, "/usr/bin/pkexec");
  EXPECT_EQ(helpers.open, "/usr/bin/xdg-open");
}

}  // namespace
}  // namespace orbinet::platform
