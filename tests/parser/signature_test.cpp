// Feed signatures: keys in both written forms, signing, and what verification refuses.
#include "parser/signature.h"

#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "parser/url.h"
#include "support/scoped.h"
#include "util/atomic_file.h"

namespace orbinet::parser {
namespace {

const KeyPair& publisher() {
  static const KeyPair k = generate_key_pair().value();
  return k;
}

const std::string kFeed = "version: 2.0.0\nfiles: []\ncomponments: []\n";

TEST(FeedSignature, AKeysOwnSignatureOfTheExactBytesIsAccepted) {
  const auto key = FeedKeys::parse(publisher().public_text).value();
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(key.texts(), std::vector{publisher().public_text});
  const auto sig = sign_feed(publisher().private_pem, kFeed).value();
  EXPECT_EQ(sig.size(), 89U);  // 88 characters of base64 and a line break
  EXPECT_TRUE(key.verify(kFeed, sig));
  // Without the line break, or in CRLF, it is the same signature.
  EXPECT_TRUE(key.verify(kFeed, sig.substr(0, 88)));
  EXPECT_TRUE(key.verify(kFeed, sig.substr(0, 88) + "\r\n"));
}

TEST(FeedSignature, RefusesEverySignatureButTheKeysOwnOfTheseBytes) {
  const auto key = FeedKeys::parse(publisher().public_text).value();
  const auto other = generate_key_pair().value();
  const auto good = sign_feed(publisher().private_pem, kFeed).value().substr(0, 88);
  std::string changed = kFeed;
  changed[10] = '1';
  std::string flipped = good;
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  struct Case {
    std::string what;
    std::string message;
    std::string sig;
    std::string reason;
  };
  const std::string not_base64 = "it is not the base64 of a 64-byte Ed25519 signature";
  const std::string not_ours = "it is not the publisher's signature of these bytes";
  const std::vector<Case> cases = {
      {"other bytes", kFeed + "\n", good, not_ours},
      {"a byte changed", changed, good, not_ours},
      {"a truncated feed", kFeed.substr(1), good, not_ours},
      {"another key", kFeed, sign_feed(other.private_pem, kFeed).value(), not_ours},
      {"a flipped signature", kFeed, flipped, not_ours},
      {"empty", kFeed, "", not_base64},
      {"garbage", kFeed, "not a signature", not_base64},
      {"one character short", kFeed, good.substr(1), not_base64},
      {"unpadded", kFeed, good.substr(0, 86), not_base64},
      {"two signatures", kFeed, good + good, not_base64},
      {"a space inside", kFeed, good.substr(0, 40) + " " + good.substr(41), not_base64},
      {"the public key", kFeed, publisher().public_text, not_base64},
  };
  for (const auto& c : cases) {
    const auto verified = key.verify(c.message, c.sig);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error().message, c.reason) << c.what;
  }
}

TEST(FeedSignature, KeysAreTakenAsBase64OrPemAndNothingElse) {
  const auto& text = publisher().public_text;
  // An Ed25519 public key in PEM is a fixed header followed by the key's own 32 bytes.
  const std::string pem =
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA" + text + "\n-----END PUBLIC KEY-----\n";
  EXPECT_EQ(FeedKeys::parse(pem).value().texts(), std::vector{text});
  EXPECT_EQ(FeedKeys::parse("  " + text + "\n").value().texts(), std::vector{text});
  EXPECT_TRUE(FeedKeys::parse("").value().empty());
  EXPECT_TRUE(FeedKeys::parse(" \n").value().empty());

  for (const std::string& bad :
       {text.substr(1), text + "AAAA", std::string("not a key"), publisher().private_pem,
        std::string("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n")}) {
    EXPECT_FALSE(FeedKeys::parse(bad)) << bad;
  }
  // No key checks nothing, and so accepts nothing either.
  EXPECT_FALSE(FeedKeys().verify(kFeed, sign_feed(publisher().private_pem, kFeed).value()));
}

// While a key is replaced, installers hold both keys and a .sig holds both keys' signatures; while
// a feed is published, its .sig holds the previous feed's signature too.
TEST(FeedSignature, AnySignatureLineByAnyKeyIsEnough) {
  const auto old_key = generate_key_pair().value();
  const auto stranger = generate_key_pair().value();
  const std::string pem = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA" + old_key.public_text +
                          "\n-----END PUBLIC KEY-----";
  const auto keys =
      FeedKeys::parse("# new key\n" + publisher().public_text + "\n\n" + pem + "\n").value();
  EXPECT_EQ(keys.texts(), (std::vector{publisher().public_text, old_key.public_text}));

  const auto by_new = sign_feed(publisher().private_pem, kFeed).value();
  const auto by_old = sign_feed(old_key.private_pem, kFeed).value();
  const auto by_stranger = sign_feed(stranger.private_pem, kFeed).value();
  const auto of_previous_feed = sign_feed(publisher().private_pem, kFeed + "# 1\n").value();
  EXPECT_EQ(keys.verify(kFeed, by_old).value(), old_key.public_text);
  EXPECT_EQ(keys.verify(kFeed, of_previous_feed + by_new).value(), publisher().public_text);
  EXPECT_EQ(keys.verify(kFeed, by_stranger + "garbage\n\r\n" + by_old).value(),
            old_key.public_text);
  EXPECT_EQ(keys.verify(kFeed, of_previous_feed + by_stranger).error().message,
            "it is not the publisher's signature of these bytes");
  // A key dropped from the build no longer counts, whatever it signed.
  const auto new_only = FeedKeys::parse(publisher().public_text).value();
  EXPECT_FALSE(new_only.verify(kFeed, by_old));
  EXPECT_FALSE(FeedKeys::parse(publisher().public_text + "\nnot a key\n"));
}

TEST(FeedSignature, SigningNeedsAnEd25519PrivateKey) {
  EXPECT_FALSE(sign_feed("", kFeed));
  EXPECT_FALSE(sign_feed(publisher().public_text, kFeed));
  EXPECT_FALSE(sign_feed("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", kFeed));
}

TEST(FeedSignature, TheSignatureLiesBesideTheFeedWithTheSameQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h.example/a/latest-mac.yml", "https://h.example/a/latest-mac.yml.sig"},
      {"https://h.example/a/latest-mac.yml?channel=beta&t=1",
       "https://h.example/a/latest-mac.yml.sig?channel=beta&t=1"},
      {"https://h.example/a/latest-mac.yml#part", "https://h.example/a/latest-mac.yml.sig"},
      {"http://127.0.0.1:8/Acme%20Notes/latest-mac.yml",
       "http://127.0.0.1:8/Acme%20Notes/latest-mac.yml.sig"},
      {"https://h.example", "https://h.example/.sig"},
  };
  for (const auto& [feed, sig] : cases)
    EXPECT_EQ(with_path_suffix(feed, ".sig").value(), sig) << feed;
  EXPECT_FALSE(with_path_suffix("latest-mac.yml", ".sig"));
}

TEST(FeedSignature, APrivateKeyFileIsTheOwnersAloneAndNeverReplaced) {
  const testing::TempDir dir;
  const auto path = dir / "feed.key";
  ASSERT_TRUE(util::create_private_file(path, "secret"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777U, 0600U);
  EXPECT_EQ(testing::read_file(path), "secret");

  const auto again = util::create_private_file(path, "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "it exists");
  EXPECT_EQ(testing::read_file(path), "secret");
  // Nothing of either attempt is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace orbinet::parser
