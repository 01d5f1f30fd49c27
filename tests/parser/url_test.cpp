#include "parser/url.h"

#include <gtest/gtest.h>

#include "download/file_name.h"

namespace orbinet {
namespace {

TEST(ConvertToAbsoluteUrl, ResolvesBesideTheFeed) {
  const std::string base = "https://h.test/a/b/latest-mac.yml";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x.7z", "https://h.test/a/b/x.7z"},
      {"/x.7z", "https://h.test/a/b/x.7z"},  // one leading slash is dropped
      {"//x.7z", "https://h.test/x.7z"},     // only one
      {"../x.7z", "https://h.test/a/x.7z"},
      {"sub/Setup X.7z?v=1", "https://h.test/a/b/sub/Setup%20X.7z?v=1"},
      {"http://other/x.7z", "http://other/x.7z"},
      {"https://other/y", "https://other/y"},
      {"httpish-name.7z", "httpish-name.7z"},  // anything that begins with "http" passes
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(parser::convert_to_absolute_url(base, address).value(), expected) << address;
  }
  EXPECT_FALSE(parser::convert_to_absolute_url("not a url", "x.7z"));
  EXPECT_TRUE(parser::is_absolute_url(base));
  EXPECT_FALSE(parser::is_absolute_url("latest-mac.yml"));
}

TEST(GetFileName, LastSegmentAsWrittenInLowerCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/a/Setup%20X.7Z", "setup%20x.7z"},
      {"https://h/a/App.7z?t=1.0#frag", "app.7z"},
      {"https://h/x.7z?t=1.2.3", "x.7z"},
  };
  for (const auto& [url, name] : cases)
    EXPECT_EQ(download::get_file_name(url).value(), name);
  for (const std::string url : {"https://h/", "https://h/a/", "relative/x.7z", "https://h/a/.."}) {
    EXPECT_FALSE(download::get_file_name(url)) << url;
  }
}

}  // namespace
}  // namespace orbinet
