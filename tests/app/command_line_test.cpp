/*
 * Pins down how the installer's arguments are parsed: which spellings count, what a bad value is
 * answered with, and which options are refused when the second argument of parse_command_line is
 * false. Most tests run a table of argument lists through the parser and compare the result field
 * by field. The last one carries a parsed line on into install_settings, to show that the
 * overrides reach the settings the installation uses.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace orbinet::app {
namespace {

// One argument list and the fields it must produce; an empty optional means the option must come
// out as not given.
struct Case {
  std::vector<std::string> args;  // after the program path
  bool silent = false;
  bool debug = false;
  std::optional<std::string> feed_url;
  std::optional<long> timeout_ms;
  std::optional<std::string> config_origin;
};

// A value may follow as the next argument or after "=". An argument that is itself an option is
// not swallowed as a value: in "--feed-url --silent" the address stays empty and silent is still
// set.
TEST(CommandLine, OptionsAreReadAsWholeNamesAndOthersLeftAlone) {
  const std::vector<Case> cases = {
      {{}, false, false, std::nullopt, std::nullopt, std::nullopt},
      {{"--silent", "--debug"}, true, true, std::nullopt, std::nullopt, std::nullopt},
      // Other spellings are not these options; a desktop's own arguments are ignored.
      {{"--DEBUG", "-debug", "---debug", "-psn_0_1234", "--SILENT"},
       false,
       false,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {{"--feed-url", "https://o/c.yml", "--debug"},
       false,
       true,
       "https://o/c.yml",
       std::nullopt,
       std::nullopt},
      {{"--feed-url=https://o/"}, false, false, "https://o/", std::nullopt, std::nullopt},
      // The first address counts; an option with nothing after it changes nothing.
      {{"--feed-url", "https://first/", "--feed-url", "https://second/"},
       false,
       false,
       "https://first/",
       std::nullopt,
       std::nullopt},
      {{"--feed-url"}, false, false, std::nullopt, std::nullopt, std::nullopt},
      {{"--feed-url", "--silent"}, true, false, std::nullopt, std::nullopt, std::nullopt},
      {{"--timeout-ms=250", "--config-origin=http://127.0.0.1:9"},
       false,
       false,
       std::nullopt,
       250,
       "http://127.0.0.1:9"},
  };
  for (const auto& c : cases) {
    // The first element stands for the program path, which the parser must not read as an option.
    std::vector<std::string> args{"installer"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto line = parse_command_line(args);
    // Stops the test here, since the checks below read a value that a failed parse does not have.
    ASSERT_TRUE(line) << ::testing::PrintToString(c.args) << line.error().message;
    EXPECT_EQ(line->silent, c.silent) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line->debug, c.debug) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line->feed_url, c.feed_url) << ::testing::PrintToString(c.args);
    // The duration is unwrapped to a plain count, so that a missing timeout compares equal to an
    // empty expectation instead of being dereferenced.
    EXPECT_EQ(line->timeout ? std::optional(line->timeout->count()) : std::nullopt, c.timeout_ms);
    EXPECT_EQ(line->config_origin, c.config_origin);
  }
}

// A value that cannot be used fails the whole parse instead of being dropped, and the message
// quotes the value as typed, even an empty one.
TEST(CommandLine, BadValuesNameTheOption) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--timeout-ms=abc", R"(--timeout-ms: "abc" is not a whole number of milliseconds)"},
      {"--timeout-ms=", R"(--timeout-ms: "" is not a whole number of milliseconds)"},
      {"--quit-delay-ms=1.5", R"(--quit-delay-ms: "1.5" is not a whole number)"},
      {"--silent=maybe", "--silent"},
  };
  for (const auto& [arg, text] : cases) {
    const auto line = parse_command_line({"installer", arg});
    ASSERT_FALSE(line) << arg;
    // A substring is enough, so wording around it may change; for "--silent=maybe" just the
    // option's name is required.
    EXPECT_NE(line.error().message.find(text), std::string::npos) << line.error().message;
  }
}

// An installer built without the developer options refuses each of them, in every spelling, and
// still leaves other arguments alone.
TEST(CommandLine, WithoutTheDeveloperOptionsTheyAreRefused) {
  for (const std::string name :
       {"--config-origin", "--report-origin", "--timeout-ms", "--quit-delay-ms", "--automation"}) {
    // --automation is a bare switch, while the others need a value to be accepted by the second
    // parse below. 100 serves for the origins too, as the parser takes it without complaint.
    const std::string value = name == "--automation" ? "" : "=100";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"installer", name + value},
             {"installer", "--silent", name, "100"},
             {"installer", "--feed-url", "https://o/", name + value, "--debug"}}) {
      // The refusal must come wherever the option stands: alone, after a switch with its value
      // apart, or between other options.
      const auto refused = parse_command_line(args, false);
      ASSERT_FALSE(refused) << ::testing::PrintToString(args);
      EXPECT_EQ(refused.error().message,
                name + " is an option for tests, which this installer does not take");
      // The same arguments must parse once the developer options are allowed, which proves that
      // the refusal above came from the flag and not from a malformed list.
      EXPECT_TRUE(parse_command_line(args, true)) << ::testing::PrintToString(args);
    }
  }
  // Near misses: two names that merely begin like a developer option, and one with a single dash.
  // Matching by prefix would refuse them.
  const auto others = parse_command_line({"installer", "--silent", "-psn_0_1234", "--timeout-msx=1",
                                          "--config-originate", "-automation"},
                                         false);
  ASSERT_TRUE(others) << others.error().message;
  EXPECT_TRUE(others->silent);
  // "--timeout-msx=1" must not have been taken for --timeout-ms.
  EXPECT_FALSE(others->timeout);
}

TEST(CommandLine, InstallSettingsTakeTheOverrides) {
  const auto line = parse_command_line({"installer", "--feed-url", "https://o/", "--timeout-ms=40",
                                        "--report-origin=http://127.0.0.1:7"});
  ASSERT_TRUE(line);
  const auto s = install_settings(*line);
  EXPECT_EQ(s.feed_url, "https://o/");
  // The one --timeout-ms value lands in two places, the feed request here and the report below, so
  // a change to either mapping shows up.
  EXPECT_EQ(s.pipeline.feed_timeout, std::chrono::milliseconds(40));
  EXPECT_EQ(s.report.timeout, std::chrono::milliseconds(40));
  EXPECT_EQ(s.report.config_origin, "http://127.0.0.1:7");
}

}  // namespace
}  // namespace orbinet::app
