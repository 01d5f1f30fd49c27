#include "util/privileged.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/applescript.h"
#include "support/log_capture.h"

namespace orbinet::util {
namespace {

using testing::TempDir;

TEST(Privileged, QuotingAndTheAppleScriptText) {
  EXPECT_EQ(shell_quote("rm"), "rm");
  EXPECT_EQ(shell_quote("/Applications/My App.app"), "'/Applications/My App.app'");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("a;b $HOME \"q\" \\"), "'a;b $HOME \"q\" \\'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(platform::admin_applescript("rm -rf '/Applications/A \"B\".app' \\x"),
            "do shell script \"rm -rf '/Applications/A \\\"B\\\".app' \\\\x\" with administrator "
            "privileges");
}

// pkexec is a stand-in on PATH that runs its command as the caller, or refuses like a
// cancelled dialog.
class ElevatedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto fake = bin_ / "pkexec";
    testing::write_file(
        fake,
        "#!/bin/sh\n"
        "if [ -e \"" +
            (bin_ / "cancel").string() +
            "\" ]; then\n"
            "  echo 'Error executing command as another user: Request dismissed' >&2\n"
            "  exit 126\n"
            "fi\n"
            "exec \"$@\"\n");
    ::chmod(fake.c_str(), 0755);
  }
  TempDir bin_;
  TempDir work_;
  testing::ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  testing::LogCapture log_;
};

TEST_F(ElevatedRun, EveryArgumentArrivesAsOneAndRunsNothingElse) {
  const auto app = work_ / "My App; touch PWNED 'x' \"y\" $HOME.app";
  std::filesystem::create_directories(app / "Contents");
  const auto removed = execute_command_with_gui_sudo("rm", {"-rf", app.string()});
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, "");  // success with no output
  EXPECT_FALSE(std::filesystem::exists(app));
  EXPECT_FALSE(std::filesystem::exists(work_ / "PWNED"));
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
  EXPECT_EQ(log_.lines().at(0),
            "[orbinet::util][INFO] sudo command : rm -rf " + shell_quote(app.string()));

  const auto echoed = execute_command_with_gui_sudo("printf", {"%s|", "a b", "c\"d"});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(*echoed, "a b|c\"d|");
}

TEST_F(ElevatedRun, ACancelledDialogOrAFailedCommandIsItsStandardError) {
  testing::write_file(bin_ / "cancel", "");
  const auto cancelled = execute_command_with_gui_sudo("rm", {"-rf", "/nonexistent"});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message,
            "Error executing command as another user: Request dismissed\n");
  std::filesystem::remove(bin_ / "cancel");

  const auto failed = execute_command_with_gui_sudo("ls", {(work_ / "missing").string()});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("No such file or directory"), std::string::npos);

  const testing::ScopedEnv no_path("PATH", (work_ / "empty").string());
  const auto unstartable = execute_command_with_gui_sudo("rm", {"x"});
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(unstartable.error().message, "Failed to execute command: No such file or directory");
}

}  // namespace
}  // namespace orbinet::util
