// Release versions in order, and the times feeds expire at.
#include "parser/trust.h"

#include <gtest/gtest.h>

#include "parser/version.h"

namespace orbinet::parser {
namespace {

TEST(Version, NumbersCompareAsNumbersAndPreReleasesComeFirst) {
  // Each is older than the next.
  const std::vector<std::string> ordered = {
      "0.9",          "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
      "1.0.1",        "1.9.2",         "1.10.0",        "2",
      "2.0.0.1",      "10.0.0"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    const auto older = Version::parse(ordered[i]);
    const auto newer = Version::parse(ordered[i + 1]);
    ASSERT_TRUE(older && newer) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(*older, *newer) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(*newer, *older) << ordered[i + 1] << " > " << ordered[i];
  }
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"2.4", "2.4.0"}, {"2.4.0+build.7", "2.4.0"}, {"01.2", "1.2"}}) {
    EXPECT_EQ(*Version::parse(a), *Version::parse(b)) << a << " = " << b;
  }
  for (const std::string bad : {"", "latest", "v1.2", "1..2", "1.2.", "-beta", "1.2-", "1.2-be ta",
                                "1.-2", "99999999999999999999.1"}) {
    EXPECT_FALSE(Version::parse(bad)) << bad;
  }
}

TEST(FeedTime, TakesUtcTimesOnly) {
  const auto t = parse_feed_time("2027-01-31T12:00:00Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(feed_time_text(*t), "2027-01-31T12:00:00Z");
  EXPECT_EQ(parse_feed_time("2027-01-31T12:00:00.250Z"), t);
  EXPECT_EQ(parse_feed_time("2027-01-31T12:00:00+00:00"), t);
  EXPECT_EQ(feed_time_text(*parse_feed_time("2028-02-29T23:59:59Z")), "2028-02-29T23:59:59Z");
  for (const std::string bad :
       {"", "2027-01-31", "2027-01-31T12:00:00", "2027-01-31T12:00:00+01:00",
        "2027-02-30T00:00:00Z", "2027-13-01T00:00:00Z", "2027-01-31T24:00:00Z",
        "2027-01-31 12:00:00Z", "2027-01-31T12:00:00.Z", "+027-01-31T12:00:00Z"}) {
    EXPECT_FALSE(parse_feed_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace orbinet::parser
