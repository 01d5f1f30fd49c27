/*
 * Covers the quoting of shell words and AppleScript text, then runs commands through
 * execute_command_with_gui_sudo with a small script in place of pkexec. The script hands its
 * arguments on unchanged, so the tests can see from files and output what the elevated command
 * received. The last test runs a prompt and an extraction side by side, calls terminate_children
 * and checks that just the extraction ends.
 */
#include "util/privileged.h"

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/applescript.h"
#include "platform/children.h"
#include "support/log_capture.h"
#include "util/extract.h"

namespace orbinet::util {
namespace {

using testing::TempDir;

TEST(Privileged, QuotingAndTheAppleScriptText) {
  EXPECT_EQ(shell_quote("rm"), "rm");
  EXPECT_EQ(shell_quote("/Applications/My App.app"), "'/Applications/My App.app'");
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // added and the word reopened: 'it' then \' then 's'.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("a;b $HOME \"q\" \\"), "'a;b $HOME \"q\" \\'");
  EXPECT_EQ(shell_quote(""), "''");
  // Shell quoting is already in the command; this layer escapes only double quotes and backslashes
  // for the AppleScript string, so \x becomes \\x and the single quotes stay.
  EXPECT_EQ(platform::admin_applescript("rm -rf '/Applications/A \"B\".app' \\x"),
            "do shell script \"rm -rf '/Applications/A \\\"B\\\".app' \\\\x\" with administrator "
            "privileges");
}

// pkexec is a stand-in, named by its path, that runs its command as the caller, or refuses like
// a cancelled dialog.
class ElevatedRun : public ::testing::Test {
 protected:
  // The cancel file is looked for on each run, so a test can switch refusal on and off. exec with
  // "$@" keeps every argument whole and makes the command's exit status the script's own.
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
  Result<std::string> sudo(const std::string& program, const std::vector<std::string>& args) {
    return execute_command_with_gui_sudo(program, args, bin_ / "pkexec");
  }
  TempDir bin_;
  TempDir work_;
  testing::LogCapture log_;
};

TEST_F(ElevatedRun, EveryArgumentArrivesAsOneAndRunsNothingElse) {
  // If the words were joined and read again by a shell, the semicolon would start `touch PWNED`.
  // That file would land in the current directory, so both places are checked below.
  const auto app = work_ / "My App; touch PWNED 'x' \"y\" $HOME.app";
  std::filesystem::create_directories(app / "Contents");
  const auto removed = sudo("rm", {"-rf", app.string()});
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, "");  // success with no output
  EXPECT_FALSE(std::filesystem::exists(app));
  EXPECT_FALSE(std::filesystem::exists(work_ / "PWNED"));
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
  EXPECT_EQ(log_.lines().at(0),
            "[orbinet::util][INFO] sudo command : rm -rf " + shell_quote(app.string()));

  // printf repeats its format for each remaining argument, so the bars show where one argument
  // ends and the next begins.
  const auto echoed = sudo("printf", {"%s|", "a b", "c\"d"});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(*echoed, "a b|c\"d|");
}

TEST_F(ElevatedRun, ACancelledDialogOrAFailedCommandIsItsStandardError) {
  testing::write_file(bin_ / "cancel", "");
  const auto cancelled = sudo("rm", {"-rf", "/nonexistent"});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message,
            "Error executing command as another user: Request dismissed\n");
  std::filesystem::remove(bin_ / "cancel");

  const auto failed = sudo("ls", {(work_ / "missing").string()});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("No such file or directory"), std::string::npos);

  // A prompt that cannot be run is named; one not named by its path is never looked for.
  const auto missing = work_ / "missing/pkexec";
  for (const auto& [elevate, message] :
       {std::pair{missing.string(),
                  "cannot run " + missing.string() + ": No such file or directory"},
        std::pair{std::string("pkexec"), std::string("cannot run pkexec: not an absolute path")}}) {
    // PATH leads with the directory that holds a working pkexec, so a lookup of the bare name
    // would succeed; the error shows that none is made.
    const testing::ScopedEnv path("PATH", bin_.path().string() + ":/usr/bin:/bin");
    const auto unstartable = execute_command_with_gui_sudo("rm", {"x"}, elevate);
    ASSERT_FALSE(unstartable);
    EXPECT_EQ(unstartable.error().message, "Failed to execute command: " + message);
  }
}

// Quitting ends the archive tool, but an administrator prompt is the user's to answer: it and
// what it runs go on.
TEST_F(ElevatedRun, QuittingEndsTheArchiveToolButNotThePrompt) {
  using namespace std::chrono_literals;
  // An archive tool that would take long; its exit by the signal is what the extraction sees.
  const auto tool = bin_ / "7z";
  // exec puts sleep in the shell's own process, so the signal reaches it directly. The marker file
  // tells the test that the tool is running.
  testing::write_file(tool, "#!/bin/sh\ntouch \"$0.started\"\nexec sleep 30\n");
  ::chmod(tool.c_str(), 0755);
  testing::write_file(work_ / "a.7z", "");
  const std::string started = (work_ / "prompt.started").string();
  const std::string go = (work_ / "go").string();
  auto prompt = std::async(std::launch::async, [&] {
    // After -c and its script, sh takes the next words as $0 and $1, here the two marker paths.
    // The loop gives up after 600 rounds of 0.05 seconds, about 30 seconds, so a failed assertion
    // cannot leave the future waiting for ever.
    return sudo("sh", {"-c",
                       "touch \"$0\"; i=0; while [ ! -e \"$1\" ] && [ $i -lt 600 ]; do "
                       "sleep 0.05; i=$((i+1)); done; echo answered",
                       started, go});
  });
  auto extraction = std::async(std::launch::async, [&] {
    return extract_7z_with_progress((work_ / "a.7z").string(), (work_ / "out").string(),
                                    bin_.path());
  });
  // Both children must be running before the signal is sent; otherwise there might be nothing to
  // end, or the prompt might survive merely by starting late.
  for (int i = 0; i < 600 && !(std::filesystem::exists(started) &&
                               std::filesystem::exists(bin_ / "7z.started"));
       ++i) {
    std::this_thread::sleep_for(50ms);
  }

  EXPECT_TRUE(platform::terminate_children());  // what quitting does
  const auto extracted = extraction.get();
  ASSERT_FALSE(extracted);
  // None, not Some(n): a process ended by a signal has no exit code.
  EXPECT_EQ(extracted.error().message, "exec 7z error, error code None");
  testing::write_file(go, "");  // the user answers the prompt
  const auto answered = prompt.get();
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(*answered, "answered\n");
}

}  // namespace
}  // namespace orbinet::util
