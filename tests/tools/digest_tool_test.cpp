#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "support/scoped.h"

namespace orbinet {
namespace {

struct Run {
  int status;
  std::string out;
};

Run run_tool(const std::string& args) {
  const std::string cmd = std::string(std::getenv("ORBINET_TOOLS_DIR")) + "/orbinet-digest " +
                          args + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 512> buf{};
  while (const auto n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int status = ::pclose(p);
  return {WEXITSTATUS(status), out};
}

// The forms a feed publishes: MD5 as lower-case hex, SHA-512 as padded base64.
TEST(DigestTool, PrintsFeedFormsAndFailsClearly) {
  const testing::TempDir dir;
  testing::write_file(dir / "abc", "abc");
  const auto f = (dir / "abc").string();
  EXPECT_EQ(run_tool("md5 '" + f + "'").out, "900150983cd24fb0d6963f7d28e17f72\n");
  EXPECT_EQ(run_tool("sha512 '" + f + "'").out,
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
