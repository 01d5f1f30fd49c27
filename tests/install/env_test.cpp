/*
 * Checks how get_feed_url_from_env chooses between the FEED_URL variable and the caller's option,
 * and when it logs the variable. Each case sets the variable, starts logging into a fresh folder,
 * calls the function once and compares both the address and the captured stdout.
 */
#include "install/env.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/scoped.h"

namespace orbinet::install {
namespace {

struct FeedCase {
  std::optional<std::string> env;
  std::optional<std::string> option;
  std::optional<std::string> expected;
  // Logging follows the variable, not the result: an empty variable gives no address but still
  // gets its line.
  bool logs_env_line;
};

TEST(FeedUrlFromEnv, VariableAndOptionCombinations) {
  // With both set the option wins, though the variable is still logged. An address ending in a
  // slash gets latest-mac.yml added.
  const std::vector<FeedCase> cases = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"https://h/feed/", std::nullopt, "https://h/feed/latest-mac.yml", true},
      {"https://h/feed/x.yml", std::nullopt, "https://h/feed/x.yml", true},
      {"https://h/a/", "https://o/b/", "https://o/b/latest-mac.yml", true},
      {std::nullopt, "https://o/c.yml", "https://o/c.yml", false},
      {"", std::nullopt, std::nullopt, true},
      // Not valid UTF-8: counts as absent.
      {std::string("https://h/\xff/"), std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    const testing::ScopedEnv env("FEED_URL", c.env);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(configure_logging({.file = dir / "x.log"}));
    const auto url = get_feed_url_from_env(c.option);
    // Logging is shut down before the capture is read, so that its output is complete.
    shutdown_logging();
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(url, c.expected) << c.env.value_or("<unset>");
    if (c.logs_env_line) {
      EXPECT_TRUE(out.ends_with("[orbinet][INFO] get feed url from env: " + *c.env + "\n")) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

}  // namespace
}  // namespace orbinet::install
