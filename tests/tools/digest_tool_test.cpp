/*
 * Runs the digest tool through the shell and checks its exact output for a small file, then that a
 * missing file and an unknown algorithm end with different exit statuses, 1 and 2.
 */
#include <gtest/gtest.h>

#include "support/command.h"
#include "support/scoped.h"

namespace orbinet {
namespace {

// Standard error is folded into `out`, so the exact comparisons also fail if the tool prints a
// warning.
testing::CommandResult run_tool(const std::string& args) {
  return testing::run_command(std::string(ORBINET_DIGEST_TOOL) + " " + args + " 2>&1");
}

// The forms a feed publishes: MD5 as lower-case hex, SHA-512 as padded base64.
TEST(DigestTool, PrintsFeedFormsAndFailsClearly) {
  const testing::TempDir dir;
  testing::write_file(dir / "abc", "abc");
  const auto f = (dir / "abc").string();
  EXPECT_EQ(run_tool("md5 '" + f + "'").out, "900150983cd24fb0d6963f7d28e17f72\n");
  EXPECT_EQ(
      run_tool("sha512 '" + f + "'").out,
      "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==\n");
  const auto missing = run_tool("md5 '" + (dir / "nope").string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("No such file or directory"), std::string::npos);
  const auto usage = run_tool("sha1 '" + f + "'");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.out.find("usage: orbinet-digest md5|sha512 FILE"), std::string::npos);
}

}  // namespace
}  // namespace orbinet
