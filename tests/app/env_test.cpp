/*
 * Checks how the feed address is chosen from the FEED_URL variable and the --feed-url option, and
 * when the variable is logged. Each row sets up the environment, the process arguments and a log
 * of its own, then compares both the returned address and the captured output.
 */
#include "app/env.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/process_args.h"
#include "support/scoped.h"

namespace orbinet {
namespace {

struct FeedCase {
  std::optional<std::string> env;
  std::vector<std::string> args;
  std::optional<std::string> expected;
  bool logs_env_line;
};

TEST(FeedUrlFromEnv, VariableAndOptionCombinations) {
  const std::vector<FeedCase> cases = {
      {std::nullopt, {"app"}, std::nullopt, false},
      {"https://h/feed/", {"app"}, "https://h/feed/latest-mac.yml", true},
      {"https://h/feed/x.yml", {"app"}, "https://h/feed/x.yml", true},
      {"https://h/a/", {"app", "--feed-url", "https://o/b/"}, "https://o/b/latest-mac.yml", true},
      {std::nullopt, {"app", "--feed-url", "https://o/c.yml"}, "https://o/c.yml", false},
      // A final option with nothing after it changes nothing.
      {"https://h/a.yml", {"app", "--feed-url"}, "https://h/a.yml", true},
      {std::nullopt, {"app", "--feed-url"}, std::nullopt, false},
      // The first "--feed-url" counts, even when the program path is that text.
      {std::nullopt,
       {"--feed-url", "https://first/", "--feed-url", "https://second/"},
       "https://first/latest-mac.yml",
       false},
      {std::nullopt, {"app", "--FEED-URL", "https://o/"}, std::nullopt, false},
      {"", {"app"}, std::nullopt, true},
      // Not valid UTF-8: counts as absent.
      {std::string("https://h/\xff/"), {"app"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    const testing::ScopedEnv env("FEED_URL", c.env);
    set_process_args(c.args);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(configure_logging({.file = dir / "x.log"}));
    const auto url = get_feed_url_from_env();
    // Logging is closed before the output is collected, so the comparison sees everything the call
    // has logged.
    shutdown_logging();
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(url, c.expected) << c.env.value_or("<unset>");
    if (c.logs_env_line) {
      // Reads the variable without a check, so a row may set logs_env_line only if it also gives
      // env a value.
      EXPECT_TRUE(out.ends_with("[orbinet][INFO] get feed url from env: " + *c.env + "\n")) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

}  // namespace
}  // namespace orbinet
