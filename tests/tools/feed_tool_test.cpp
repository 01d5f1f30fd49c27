#include <gtest/gtest.h>

#include "parser/feed_yaml.h"
#include "support/command.h"
#include "support/scoped.h"
#include "util/digest.h"

namespace orbinet {
namespace {

testing::CommandResult run_tool(const std::string& args) {
  return testing::run_command(std::string(ORBINET_FEED_TOOL) + " " + args + " 2>&1");
}

// What the tool writes is what the installer's own parser reads: sizes, digests in both forms,
// escaped addresses, a component's own version.
TEST(FeedTool, MakeWritesAFeedTheParserReadsBack) {
  const testing::TempDir dir;
  testing::write_file(dir / "My App-1.0.7z", "application");
  testing::write_file(dir / "engine.7z", "engine bytes");
  const auto feed = dir / "latest-mac.yml";
  const std::string files = "--installer '" + (dir / "My App-1.0.7z").string() +
                            "' --component 'engine=" + (dir / "engine.7z").string() + "@2.0'";

  for (const bool md5 : {false, true}) {
    const auto r = run_tool("make --version 1.10 " + files + " --base-url https://cdn.example/r" +
                            (md5 ? " --md5" : "") + " -o '" + feed.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto config = parser::decode_config(testing::read_file(feed));
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->version, "1.10");
    ASSERT_EQ(config->files.size(), 1U);
    EXPECT_EQ(config->files[0].url, "https://cdn.example/r/My%20App-1.0.7z");
    EXPECT_EQ(config->files[0].size, 11U);
    EXPECT_EQ(config->files[0].sha512, *util::calc_sha512((dir / "My App-1.0.7z").string(), true));
    ASSERT_EQ(config->componments.size(), 1U);
    const auto& c = config->componments[0];
    EXPECT_EQ(c.role, "engine");
    EXPECT_EQ(c.version, "2.0");
    EXPECT_EQ(c.url, "https://cdn.example/r/engine.7z");
    EXPECT_EQ(c.size, 12U);
    EXPECT_EQ(c.md5, md5 ? *util::calc_md5((dir / "engine.7z").string(), false)
                         : *util::calc_sha512((dir / "engine.7z").string(), true));
  }
}

// A bad request says what is wrong, exits 2 and leaves an earlier feed as it was.
TEST(FeedTool, BadRequestsWriteNothing) {
  const testing::TempDir dir;
  testing::write_file(dir / "app.7z", "application");
  testing::write_file(dir / "c.7z", "component");
  const auto feed = dir / "latest-mac.yml";
  testing::write_file(feed, "the earlier feed");
  const std::string app = "--installer '" + (dir / "app.7z").string() + "'";
  const std::string c = (dir / "c.7z").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--version 1.0 --installer '" + (dir / "missing.7z").string() + "'", "is not a file"},
      {"--version 1.0 " + app + " --component 'engine=" + (dir / "nope.7z").string() + "'",
       "is not a file"},
      {"--version '1 0' " + app, "contains a space"},
      {"--version 1.0 " + app + " --component 'a/b=" + c + "'", "a role must be a plain"},
      {"--version 1.0 " + app + " --component 'E=" + c + "' --component 'e=" + c + "'",
       "listed twice"},
      {"--version 1.0 " + app + " --component 'installer=" + c + "'", "installer"},
      {"--version 1.0 " + app + " --component 'Installer=" + c + "'", "listed twice"},
      {"--version 1.0 " + app + " --component 'engine'", "expected ROLE=FILE"},
      {app, "--version"},
  };
  for (const auto& [args, text] : cases) {
    const auto r = run_tool("make " + args + " -o '" + feed.string() + "'");
    EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    EXPECT_NE(r.out.find(text), std::string::npos) << args << "\n" << r.out;
    EXPECT_EQ(testing::read_file(feed), "the earlier feed") << args;
  }
}

}  // namespace
}  // namespace orbinet
