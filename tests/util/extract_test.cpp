/*
 * Packs small archives with the 7z tool found beside the test executable, then feeds them to
 * extract_with_progress, extract_7z_with_progress and list_archive. Results are judged three ways:
 * the returned value or error message, the files left on disk, and the captured log. Damaged,
 * encrypted and unrecognised inputs, and a directory without the tool, cover the failures at each
 * stage from reading the signature to starting the program.
 */
#include "util/extract.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "util/archive_listing.h"

namespace orbinet::util {
namespace {

using testing::TempDir;

// GoogleTest builds a new fixture for each test, so archives, output folders and captured log
// lines do not carry over from one test to the next.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = (platform::executable_dir().value() / "7z").string();
    testing::write_file(dir_ / "a.txt", "hello");
    std::filesystem::create_directories(dir_ / "sub");
    testing::write_file(dir_ / "sub" / "b.txt", "world");
  }
  // Packs a.txt and sub/ with the real tool.
  std::string pack(const std::string& name, const std::string& extra = "") {
    // The command changes into the directory first, so the archive stores the relative names a.txt
    // and sub/b.txt that the tests look for. `extra` is left unquoted so that it can hold several
    // switches. A failed pack is recorded but does not stop the test, as ASSERT macros cannot be
    // used in a function that returns a value.
    const auto archive = (dir_ / name).string();
    const auto r =
        testing::run_command("cd '" + dir_.path().string() + "' && '" + tool_ + "' a -bd " + extra +
                             " '" + archive + "' a.txt sub > /dev/null");
    EXPECT_EQ(r.status, 0);
    return archive;
  }

  TempDir dir_;
  std::string tool_;
  testing::LogCapture log_;
};

TEST_F(Extract, SevenZipAndZipUnpackIntoADestinationWithSpaces) {
  for (const std::string name : {"c.7z", "c.zip"}) {
    const auto archive = pack(name);
    const auto dest = dir_ / ("out dir " + name);
    ASSERT_TRUE(extract_with_progress(archive, dest.string())) << name;
    EXPECT_EQ(testing::read_file(dest / "a.txt"), "hello");
    EXPECT_EQ(testing::read_file(dest / "sub" / "b.txt"), "world");
  }
  // One line for each extraction and nothing else: packing goes through run_command, which leaves
  // no line in this log.
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"[orbinet::util][INFO] command exit status Some(0)",
                                      "[orbinet::util][INFO] command exit status Some(0)"}));
}

TEST_F(Extract, UnrecognisedOrUnreadableFilesNeverStartTheTool) {
  struct Case {
    std::string content;
    std::string message;
  };
  // The first case begins with PK as a zip does, but goes on with the bytes of an end-of-directory
  // record, so matching two letters is not enough. "7z" is cut off inside its signature and fails
  // as a short read, before any format is compared.
  for (const auto& c :
       {Case{"PK\x05\x06 not a local header", "Unknown file format."},
        Case{"", "failed to fill whole buffer"}, Case{"7z", "failed to fill whole buffer"},
        Case{"#!/bin/sh\necho hi\n", "Unknown file format."}}) {
    testing::write_file(dir_ / "f", c.content);
    const auto r = extract_with_progress((dir_ / "f").string(), (dir_ / "out").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  const auto missing = extract_with_progress((dir_ / "nope").string(), (dir_ / "out").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
}

// A fatal exit of the tool is a failed extraction; a password prompt cannot hang it.
TEST_F(Extract, ToolFailuresAreErrors) {
  const auto corrupt = pack("corrupt.7z");
  {
    std::string bytes = testing::read_file(corrupt);
    // The first 32 bytes are the 7z signature header. Leaving them intact lets the file pass as a
    // 7z archive, so it is the tool that meets the damage and exits with 2, its code for a fatal
    // error.
    for (std::size_t i = 32; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    testing::write_file(corrupt, bytes);
  }
  const auto broken = extract_with_progress(corrupt, (dir_ / "out1").string());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "exec 7z error, error code Some(2)");
  EXPECT_EQ(log_.lines_with("command exit status").back(),
            "[orbinet::util][INFO] command exit status Some(2)");

  // -mhe=on encrypts the headers too, so without the password not even the file names can be read.
  const auto secret = pack("secret.7z", "-psecret -mhe=on");
  const auto locked = extract_with_progress(secret, (dir_ / "out2").string());
  ASSERT_FALSE(locked);  // at once: standard input is /dev/null, so there is no prompt to wait at
  EXPECT_TRUE(locked.error().message.starts_with("exec 7z error, error code Some("))
      << locked.error().message;

  const TempDir no_tool;
  // Passing the tool's directory replaces the usual lookup. The returned error stays general,
  // while the path and the system's reason go to the log.
  const auto absent =
      extract_7z_with_progress(pack("c.7z"), (dir_ / "out3").string(), no_tool.path());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "exec 7z error");
  EXPECT_EQ(log_.lines().back(), "[orbinet::util][INFO] cannot run " +
                                     (no_tool.path() / "7z").string() +
                                     ": No such file or directory");
}

// The listing shows what unpacking would put at the top, folders told from files, and fails
// (without a prompt) for what the tool cannot open.
TEST_F(Extract, ListingShowsTheTopLevelWithoutUnpacking) {
  const auto tool_dir = platform::executable_dir().value();
  for (const std::string name : {"c.7z", "c.zip"}) {
    const auto entries = list_archive(pack(name), tool_dir);
    ASSERT_TRUE(entries) << name << ": " << entries.error().message;
    auto top = top_level_names(*entries);
    // Sorted so that the check does not depend on the order in which the archive lists its
    // entries.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"a.txt", "sub"})) << name;
    EXPECT_TRUE(is_top_level_directory(*entries, "sub")) << name;
    EXPECT_FALSE(is_top_level_directory(*entries, "a.txt")) << name;
    // "su" is a prefix of "sub" but no entry of its own, so whole names have to be compared.
    EXPECT_FALSE(is_top_level_directory(*entries, "su")) << name;
    const auto a = std::find_if(entries->begin(), entries->end(),
                                [](const ArchiveEntry& e) { return e.path == "a.txt"; });
    ASSERT_NE(a, entries->end()) << name;
    EXPECT_EQ(a->size, 5U) << name;  // "hello"
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "c"));

  testing::write_file(dir_ / "plain", "hello");
  const auto plain = list_archive((dir_ / "plain").string(), tool_dir);
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message.find("archive"), std::string::npos) << plain.error().message;
  EXPECT_FALSE(list_archive(pack("secret.7z", "-psecret -mhe=on"), tool_dir));
  const TempDir no_tool;
  const auto absent = list_archive(pack("d.7z"), no_tool.path());
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().message.starts_with("cannot run 7z")) << absent.error().message;
}

}  // namespace
}  // namespace orbinet::util
