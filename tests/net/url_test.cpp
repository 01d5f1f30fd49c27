#include "net/url.h"

#include <gtest/gtest.h>

namespace orbinet::net {
namespace {

// RFC 3986, 5.4: its examples, normal and abnormal, resolved against its base.
TEST(Url, ResolvesReferencesAsTheRfcDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"./../g", "http://a/b/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other:8443/x", "https://other:8443/x"},
  };
  for (const auto& [reference, expected] : cases) {
    auto url = Url::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(url);
    ASSERT_TRUE(url->resolve(reference)) << reference;
    EXPECT_EQ(url->text().value(), expected) << reference;
  }
}

TEST(Url, GivesAndSetsItsParts) {
  auto url = Url::parse("https://user:pw@Host.test/a%20b/c d?x=1#f", {.spaces = true});
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->part(UrlPart::kScheme), "https");
  EXPECT_EQ(url->part(UrlPart::kHost), "Host.test");
  EXPECT_EQ(url->part(UrlPart::kPort), "443");  // the scheme's own
  EXPECT_EQ(url->part(UrlPart::kPath), "/a%20b/c d");
  EXPECT_EQ(url->part(UrlPart::kPath, UrlForm::kDecoded), "/a b/c d");
  EXPECT_EQ(url->part(UrlPart::kPath, UrlForm::kEncoded), "/a%20b/c%20d");
  EXPECT_EQ(url->part(UrlPart::kQuery), "x=1");
  EXPECT_EQ(url->part(UrlPart::kFragment), "f");

  ASSERT_TRUE(url->set(UrlPart::kPath, "/y.7z"));
  ASSERT_TRUE(url->set(UrlPart::kFragment, std::nullopt));
  ASSERT_TRUE(url->set(UrlPart::kQuery, std::nullopt));
  EXPECT_EQ(url->text().value(), "https://user:pw@Host.test/y.7z");
  EXPECT_FALSE(url->part(UrlPart::kQuery));
  EXPECT_EQ(Url::parse("http://h:8080/")->part(UrlPart::kPort), "8080");
}

TEST(Url, RefusesWhatIsNoAbsoluteAddress) {
  EXPECT_FALSE(Url::parse("latest.yml"));
  EXPECT_FALSE(Url::parse("http://h/a b"));   // spaces only when asked for
  EXPECT_FALSE(Url::parse("s3://bucket/x"));  // a scheme curl does not transfer
  EXPECT_TRUE(Url::parse("s3://bucket/x", {.any_scheme = true}));
  const auto bad = Url::parse("http://[::1/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::kBadInput);
  EXPECT_FALSE(bad.error().message.empty());
}

TEST(Url, EncodesAFormValue) {
  EXPECT_EQ(form_encoded("a b&c=d/é~-._").value(), "a%20b%26c%3Dd%2F%C3%A9~-._");
}

}  // namespace
}  // namespace orbinet::net
