#include "parser/url.h"

#include <gtest/gtest.h>

#include "download/file_name.h"
#include "install/component_download.h"
#include "net/address.h"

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
      {"httpd-engine.7z", "https://h.test/a/b/httpd-engine.7z"},  // a name, not an address
      {"HTTPS://Other/z", "HTTPS://Other/z"},
      {"s3+https://bucket/z", "s3+https://bucket/z"},
      {"", "https://h.test/a/b/"},  // the feed's folder, never the feed
      {"/", "https://h.test/a/b/"},
      {"#s", "https://h.test/a/b/#s"},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(parser::convert_to_absolute_url(base, address).value(), expected) << address;
  }
  EXPECT_FALSE(parser::convert_to_absolute_url("not a url", "x.7z"));
  EXPECT_TRUE(parser::is_absolute_url(base));
  EXPECT_FALSE(parser::is_absolute_url("latest-mac.yml"));
}

// Signed and tokened addresses (S3 presigned, CloudFront, Azure SAS, ?token=) reach the server
// exactly as the feed wrote them; only an address without a query gets the version.
TEST(DownloadAddress, KeepsTheFeedsQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/x.7z", "https://h/x.7z?t=1.2.0"},
      {"https://b.s3.amazonaws.com/x.7z?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=ab12",
       "https://b.s3.amazonaws.com/x.7z?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=ab12"},
      {"https://a.blob.core.windows.net/c/x.7z?sv=2022&sig=a%2Bb%3D",
       "https://a.blob.core.windows.net/c/x.7z?sv=2022&sig=a%2Bb%3D"},
      {"https://h/x.7z?", "https://h/x.7z?"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(install::download_address(
                  {.role = "r", .version = "1.2.0", .url = url, .md5 = "", .size = 1}),
              expected);
  }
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

TEST(BrowserEncoded, EncodesWhatABrowserWouldAndNothingElse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h.test/a/b.7z?t=1.0", "http://h.test/a/b.7z?t=1.0"},
      {"http://h.test/my feed/App 1.7z?t=1.0 beta",
       "http://h.test/my%20feed/App%201.7z?t=1.0%20beta"},
      {"http://h.test/x%20y/\"<q>\"{`}", "http://h.test/x%20y/%22%3Cq%3E%22%7B%60%7D"},
      {"http://h.test/ü?q='é'", "http://h.test/%C3%BC?q=%27%C3%A9%27"},
      {"http://h.test/a?b?c#f g", "http://h.test/a?b?c#f%20g"},
      {"http://us er@h.test:8080", "http://us er@h.test:8080"},  // the authority is not ours
      {"http://h.test/\x01\x7f", "http://h.test/%01%7F"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(net::browser_encoded(in), out) << in;
}

}  // namespace
}  // namespace orbinet
