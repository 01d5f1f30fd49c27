#include <gtest/gtest.h>

#include "orbinet/build_settings.h"
#include "support/command.h"
#include "support/scoped.h"

namespace orbinet {
namespace {

// Runs the installer binary with a given HOME; standard error is folded into the output.
testing::CommandResult run_installer(const std::string& home, const std::string& args) {
  return testing::run_command("env -u XDG_STATE_HOME -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home +
                              "' " + ORBINET_INSTALLER + " " + args + " 2>&1");
}

TEST(Startup, DebugLinesFromTheFirstLine) {
  const testing::TempDir home;
  run_installer(home.path().string(), "--debug");
  const auto log = testing::read_file(home.path() / ".local/state" / std::string(build::kBundleId) /
                                      (std::string(build::kInstallerName) + ".log"));
  EXPECT_NE(log.find("[orbinet][DEBUG] start "), std::string::npos) << log;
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

}  // namespace
}  // namespace orbinet
