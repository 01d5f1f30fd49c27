// Whole installs by an installer built with a feed key: only feeds its key signed are read.
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "install/install_fixture.h"
#include "parser/signature.h"
#include "support/upload.h"

namespace orbinet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::read_file;
using testing::Reply;
using testing::serve_reply;

struct Keys {
  parser::KeyPair publisher = parser::generate_key_pair().value();
  parser::KeyPair other = parser::generate_key_pair().value();
};
const Keys& keys() {
  static const Keys k;
  return k;
}

std::string signature(const parser::KeyPair& key, const std::string& bytes) {
  return parser::sign_feed(key.private_pem, bytes).value();
}

// Every file below `dir` with its content.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out[entry.path().string()] = entry.is_regular_file() ? read_file(entry.path()) : "<dir>";
  }
  return out;
}

class SignedInstall : public testing::Install {
 public:
  void SetUp() override {
    Install::SetUp();
    context_.install.pipeline.feed_public_key = keys().publisher.public_text;
    standard_release();
    release_.app_id = std::string(testing::kAppId);
  }

  // What an earlier install left, which a refused feed must not touch.
  void earlier_install() {
    fs::create_directories(bundle_);
    fs::create_directories(components_ / "engine");
    testing::write_file(bundle_ / "Info.txt", "1.0.0");
    testing::write_file(components_ / "engine/run.txt", "engine 1");
    testing::write_file(data_ / "componments.json", R"({"engine":{"version":"1.0.0"}})");
  }
  [[nodiscard]] std::map<std::string, std::string> installed() const {
    auto all = tree(data_);
    all.merge(tree(home_ / "Applications"));
    return all;
  }

  [[nodiscard]] std::string finished_message() const {
    const auto finished = events("install_finished");
    if (finished.size() != 1) return "<" + std::to_string(finished.size()) + " finished events>";
    const auto result = json::parse(finished[0]);
    return result["error"] == true ? result["message"].get<std::string>() : "<success>";
  }

  const std::string config_dir_ = "/cfg/config/mac/biz/prod/brand";
};

TEST_F(SignedInstall, ASignedFeedInstalls) {
  const auto feed = release_.publish();
  server_.route("/feed/latest-mac.yml.sig",
                serve_reply({.body = signature(keys().publisher, release_.feed())}));

  ASSERT_TRUE(install(feed));

  EXPECT_EQ(finished_message(), "<success>");
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "2.0.0");
  EXPECT_EQ(server_.requests("/feed/latest-mac.yml.sig").size(), 1U);
  EXPECT_TRUE(server_.requests(config_dir_ + "/latest-mac.yml").empty());
}

TEST_F(SignedInstall, AFeedWithAQueryHasItsSignatureBesideItWithTheSameQuery) {
  const auto feed = release_.publish() + "?channel=beta#top";
  server_.route("/feed/latest-mac.yml.sig",
                serve_reply({.body = signature(keys().publisher, release_.feed())}));

  ASSERT_TRUE(install(feed));

  EXPECT_EQ(finished_message(), "<success>");
  const auto asked = server_.requests("/feed/latest-mac.yml.sig");
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].query, "channel=beta");
}

TEST_F(SignedInstall, ARefusedFeedFallsBackToTheSignedConfigurationFeed) {
  const auto feed = release_.publish();
  server_.route("/feed/latest-mac.yml.sig",
                serve_reply({.body = signature(keys().other, release_.feed())}));
  server_.route(config_dir_ + "/latest-mac.yml", serve_reply({.body = release_.feed()}));
  server_.route(config_dir_ + "/latest-mac.yml.sig",
                serve_reply({.body = signature(keys().publisher, release_.feed())}));

  ASSERT_TRUE(install(feed));

  EXPECT_EQ(finished_message(), "<success>");
  EXPECT_EQ(log_->lines_with("[orbinet::parser][WARN] the feed " + feed +
                             " has no valid signature: its signature " + feed +
                             ".sig is refused: it is not the publisher's signature of these bytes")
                .size(),
            1U);
}

TEST_F(SignedInstall, ABackupFeedAskedForADigestMustBeSignedToo) {
  // The engine never matches its digest, so the configuration feed is asked for another.
  release_.add("extra", "extra.7z", {{"extra/x.txt", "x"}}).digest =
      "00000000000000000000000000000000";
  const auto feed = release_.publish();
  server_.route("/feed/latest-mac.yml.sig",
                serve_reply({.body = signature(keys().publisher, release_.feed())}));
  server_.route(config_dir_ + "/latest-mac.yml", serve_reply({.body = release_.feed()}));
  earlier_install();
  const auto before = installed();

  ASSERT_TRUE(install(feed));

  const auto config_feed = server_.url(config_dir_ + "/latest-mac.yml");
  EXPECT_EQ(finished_message(), "Download failed: get yml info failure: the feed " + config_feed +
                                    " has no valid signature: its signature " + config_feed +
                                    ".sig answered status 404");
  EXPECT_FALSE(server_.requests(config_dir_ + "/latest-mac.yml.sig").empty());
  auto after = installed();
  std::erase_if(after, [&](const auto& entry) { return !before.contains(entry.first); });
  EXPECT_EQ(after, before);
}

struct Refused {
  std::string name;
  // The .sig published for the feed's bytes; none: no .sig at all.
  std::function<std::string(const std::string& feed)> sig;
  bool change_feed = false;  // one byte of the feed changed after signing
  std::string reason;        // why, FEED standing for the feed's address
  friend void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }
};

class RefusedFeed : public SignedInstall, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedFeed, InstallsNothingAndSaysWhichFeedAndWhy) {
  const auto& c = GetParam();
  earlier_install();
  const auto before = installed();
  // A slow feed lets the report address arrive before the install fails.
  release_.feed_delay = 300ms;
  const auto feed = release_.publish();
  if (c.sig)
    server_.route("/feed/latest-mac.yml.sig", serve_reply({.body = c.sig(release_.feed())}));
  if (c.change_feed) {
    auto changed = release_.feed();
    changed[changed.find("2.0.0") + 4] = '1';
    server_.route("/feed/latest-mac.yml", serve_reply({.body = changed}));
  }

  ASSERT_TRUE(install(feed));

  const auto config_feed = server_.url(config_dir_ + "/latest-mac.yml");
  const auto message = finished_message();
  auto reason = c.reason;
  reason.replace(reason.find("FEED"), 4, feed);
  EXPECT_EQ(message, "get yml info failure: the feed " + feed +
                         " has no valid signature: " + reason + "; the feed " + config_feed +
                         " has no valid signature: its signature " + config_feed +
                         ".sig answered status 404");
  EXPECT_EQ(log_->lines_with("[orbinet][ERROR] Failed to parse yml: " + message).size(), 1U);
  EXPECT_EQ(installed(), before);
  EXPECT_FALSE(fs::exists(home_ / "opened"));
  for (const auto& f : release_.files())
    EXPECT_TRUE(server_.requests("/feed/" + f.file).empty()) << f.file;

  const auto uploads = server_.requests("/upload");
  ASSERT_EQ(uploads.size(), 1U);
  const auto parts = testing::parse_multipart(uploads[0]);
  ASSERT_FALSE(parts.empty());
  const auto log = testing::gunzip(parts.back().body);
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("failed to install app: " + message), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, RefusedFeed,
    ::testing::Values(
        Refused{"OfOtherBytes",
                [](const std::string& feed) {
                  return signature(keys().publisher, feed + "# a comment\n");
                },
                false,
                "its signature FEED.sig is refused: it is not the publisher's signature of these "
                "bytes"},
        Refused{"OfAFeedChangedByOneByte",
                [](const std::string& feed) { return signature(keys().publisher, feed); }, true,
                "its signature FEED.sig is refused: it is not the publisher's signature of these "
                "bytes"},
        Refused{"Missing", nullptr, false, "its signature FEED.sig answered status 404"},
        Refused{"OfGarbage", [](const std::string&) { return std::string("not a signature\n"); },
                false,
                "its signature FEED.sig is refused: it is not the base64 of a 64-byte Ed25519 "
                "signature"},
        Refused{"OfTenMegabytes",
                [](const std::string&) { return std::string(std::size_t{10} << 20U, 'A'); }, false,
                "its signature FEED.sig could not be read: the answer is longer than 1024 bytes"},
        Refused{"ByAnotherKey",
                [](const std::string& feed) { return signature(keys().other, feed); }, false,
                "its signature FEED.sig is refused: it is not the publisher's signature of these "
                "bytes"}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace orbinet
