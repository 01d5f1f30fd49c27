// Whole installs by an installer built with a feed key: only feeds its key signed are read.
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "install/install_fixture.h"
#include "parser/signature.h"
#include "support/upload.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::read_file;
using testing::Reply;
using testing::serve_reply;

// Two unrelated key pairs: the fixture configures the installer with the public half of publisher,
// while other makes signatures that are well formed but come from the wrong key.
struct Keys {
  parser::KeyPair publisher = parser::generate_key_pair().value();
  parser::KeyPair other = parser::generate_key_pair().value();
};
// The pairs are generated on the first call and then kept, so the fixture and the lambdas in the
// parameter tables sign and verify with the same keys throughout a test run.
const Keys& keys() {
  static const Keys k;
  return k;
}

// The signature covers exactly the bytes given, so a caller must pass the same text that the
// server will send.
std::string signature(const parser::KeyPair& key, const std::string& bytes) {
  return parser::sign_feed(key.private_pem, bytes).value();
}

// Every file below `dir` with its content.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // Iterating over a folder that does not exist would throw; a missing folder counts as an empty
  // tree instead.
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Folders get a marker as their content, so a comparison of two trees also notices an empty
    // folder that came or went.
    out[entry.path().string()] = entry.is_regular_file() ? read_file(entry.path()) : "<dir>";
  }
  return out;
}

// A fixture for installs that require a signed feed. It starts from a release that meets the rules
// for signed feeds; a test then changes the release or the server's routes, runs install, and
// reads the outcome from the finished event, the request log and the files on disk.
class SignedInstall : public testing::Install {
 public:
  // The base setup and standard_release come before the loop, because the digests are computed
  // from the contents of the release's files. A test that replaces a file's content later must set
  // its digest again.
  void SetUp() override {
    Install::SetUp();
    context_.install.pipeline.feed_public_key = keys().publisher.public_text;
    standard_release();
    // A signed feed ties every file to its SHA-512.
    for (const auto& f : release_.files()) {
      // The loop variable is const, so the entry to change is looked up by its role.
      auto& file = release_.file(f.role);
      file.digest = testing::digest_of(file.content, testing::Digest::kSha512);
    }
    release_.app_id = std::string(testing::kAppId);
  }

  // What an earlier install left, which a refused feed must not touch.
  void earlier_install() {
    // The bundle and the engine are both at 1.0.0, older than the default release 2.0.0, so an
    // unwanted install would show as changed content.
    fs::create_directories(bundle_);
    fs::create_directories(components_ / "engine");
    testing::write_file(bundle_ / "Info.txt", "1.0.0");
    testing::write_file(components_ / "engine/run.txt", "engine 1");
    testing::write_file(data_ / "componments.json", R"({"engine":{"version":"1.0.0"}})");
  }
  // What an earlier run recorded of the versions installed and offered.
  void record(const std::string& installed, const std::string& highest_signed) {
    // The folder is made here too, since a test may record versions without calling
    // earlier_install first.
    fs::create_directories(data_);
    testing::write_file(data_ / "installer-versions.json",
                        json{{"installed", installed}, {"highestSigned", highest_signed}}.dump());
  }
  [[nodiscard]] json recorded() const {
    return json::parse(read_file(data_ / "installer-versions.json"));
  }
  // Publishes the release with the publisher's signature beside it; returns the feed's address.
  std::string publish_signed(const std::string& version = "2.0.0") {
    // Publishing comes first because the signature is made over the feed text that it produces.
    // After any further change to the release this must be called again, or the signature no
    // longer fits the feed.
    auto feed = release_.publish(version);
    server_.route("/feed/latest-mac.yml.sig",
                  serve_reply({.body = signature(keys().publisher, release_.feed())}));
    return feed;
  }
  // A snapshot of the data folder and the Applications folder together. The keys are full paths,
  // so files of the same name in the two trees stay apart.
  [[nodiscard]] std::map<std::string, std::string> installed() const {
    auto all = tree(data_);
    all.merge(tree(home_ / "Applications"));
    return all;
  }

  // The message of the install that ended `runs`th, which must be the last.
  [[nodiscard]] std::string finished_message(std::size_t runs = 1) const {
    const auto finished = events("install_finished");
    // An unexpected number of events becomes a text such as "<0 finished events>". It matches no
    // expected message, so the comparison in the test fails and shows the count; with `runs` at
    // least 1, it also keeps back() from being called on an empty list.
    if (finished.size() != runs) return "<" + std::to_string(finished.size()) + " finished events>";
    const auto result = json::parse(finished.back());
    return result["error"] == true ? result["message"].get<std::string>() : "<success>";
  }

  // Where the installer looks for the configuration feed: as the fallback when the given feed is
  // refused, and as the source of another digest when a download does not match.
  const std::string config_dir_ = "/cfg/config/mac/biz/prod/brand";
};

TEST_F(SignedInstall, ASignedFeedInstalls) {
  // The signature is asked for beside the feed, not once the feed has come: a slow feed shows it.
  release_.feed_delay = 1s;
  const auto feed = release_.publish();
  const auto body = signature(keys().publisher, release_.feed());
  // The server's handler writes the time and the test body reads it, so both take this lock.
  std::mutex m;
  std::optional<std::chrono::steady_clock::time_point> sig_asked;
  server_.route("/feed/latest-mac.yml.sig", [&](const testing::RecordedRequest&, std::size_t) {
    const std::lock_guard lock(m);
    // Only the first request sets the time; a later one would hide an early start.
    if (!sig_asked) sig_asked = std::chrono::steady_clock::now();
    return testing::Reply{.body = body};
  });
  const auto started = std::chrono::steady_clock::now();

  ASSERT_TRUE(install(feed));
  {
    const std::lock_guard lock(m);
    ASSERT_TRUE(sig_asked);
    // The feed is held back for 1000 ms, so a signature requested only after its arrival could not
    // come in under 800 ms. The gap leaves 200 ms between the two outcomes.
    EXPECT_LT(*sig_asked - started, 800ms) << "the signature waited for the feed";
  }

  EXPECT_EQ(finished_message(), "<success>");
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "2.0.0");
  EXPECT_EQ(server_.requests("/feed/latest-mac.yml.sig").size(), 1U);
  // A feed that passes its check leaves no reason to ask the configuration server.
  EXPECT_TRUE(server_.requests(config_dir_ + "/latest-mac.yml").empty());
}

TEST_F(SignedInstall, AFeedWithAQueryHasItsSignatureBesideItWithTheSameQuery) {
  // The suffix goes on the path, before the query: latest-mac.yml?channel=beta leads to
  // latest-mac.yml.sig?channel=beta. The fragment #top stays with the client and must not end up
  // in either request.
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
  // A well-formed signature over the right bytes, but from the other key, so the refusal can only
  // come from the check against the publisher's key.
  server_.route("/feed/latest-mac.yml.sig",
                serve_reply({.body = signature(keys().other, release_.feed())}));
  // The configuration server offers the very same feed text, this time with the publisher's
  // signature, so the two sources differ only in who signed.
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
  // The extra archive never matches its digest, so the configuration feed is asked for another.
  release_.add("extra", "extra.7z", {{"extra/x.txt", "x"}}).digest =
      testing::digest_of("other bytes", testing::Digest::kSha512);
  const auto feed = release_.publish();
  server_.route("/feed/latest-mac.yml.sig",
                serve_reply({.body = signature(keys().publisher, release_.feed())}));
  // The configuration feed is served without a .sig route, so asking for its signature gives a
  // 404. The main feed is properly signed, which lets the install get as far as the downloads.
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
  // The downloads had begun by the time of the failure and may have left new files. Entries that
  // were not there before are dropped, and the rest must be unchanged; an earlier file that
  // vanished still fails the comparison.
  std::erase_if(after, [&](const auto& entry) { return !before.contains(entry.first); });
  EXPECT_EQ(after, before);
}

// One way in which a feed's signature can be wrong. The name becomes part of the test's name, so
// it holds only letters and digits.
struct Refused {
  std::string name;
  // The .sig published for the feed's bytes; none: no .sig at all.
  std::function<std::string(const std::string& feed)> sig;
  bool change_feed = false;  // one byte of the feed changed after signing
  std::string reason;        // why, FEED standing for the feed's address
  friend void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }
};

class RefusedFeed : public SignedInstall, public ::testing::WithParamInterface<Refused> {};

// Runs one case against an earlier installation and checks the refusal from every side: the
// finished event, the log, the files on disk, the requests for release files and the uploaded
// report.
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
    // The offset 4 lands on the last digit of the first "2.0.0", making it "2.0.1". The length
    // stays the same and the text still reads as a feed, so only the signature can tell the two
    // apart.
    changed[changed.find("2.0.0") + 4] = '1';
    // This replaces the route set by publish, while the signature served above still covers the
    // unchanged text.
    server_.route("/feed/latest-mac.yml", serve_reply({.body = changed}));
  }

  // install returns true for a refused feed as well; success or failure has to be read from the
  // finished event.
  ASSERT_TRUE(install(feed));

  const auto config_feed = server_.url(config_dir_ + "/latest-mac.yml");
  const auto message = finished_message();
  auto reason = c.reason;
  // Each reason in the table holds FEED exactly once. A reason without it would make replace
  // throw, since find would return npos.
  reason.replace(reason.find("FEED"), 4, feed);
  // The configuration server has no feed for this product: its 404 is no feed at all.
  EXPECT_EQ(message, "get yml info failure: the feed " + feed + " has no valid signature: " +
                         reason + "; " + config_feed + " answered 404 Not Found");
  EXPECT_EQ(log_->lines_with("[orbinet][ERROR] Failed to parse yml: " + message).size(), 1U);
  // The whole trees are compared here, additions included: a feed refused for its signature must
  // not leave even a new file behind.
  EXPECT_EQ(installed(), before);
  EXPECT_FALSE(fs::exists(home_ / "opened"));
  // No file of the release may be requested, which shows that the refusal came before any download
  // started.
  for (const auto& f : release_.files())
    EXPECT_TRUE(server_.requests("/feed/" + f.file).empty()) << f.file;

  const auto uploads = server_.requests("/upload");
  ASSERT_EQ(uploads.size(), 1U);
  const auto parts = testing::parse_multipart(uploads[0]);
  ASSERT_FALSE(parts.empty());
  // The last part of the upload is the gzipped log; the check above keeps back() from being called
  // on an empty list.
  const auto log = testing::gunzip(parts.back().body);
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("failed to install app: " + message), std::string::npos);
}

// The cases separate three kinds of failure: a signature that cannot be had (404, or an answer
// over 1024 bytes), one that is not in the right form, and one in the right form that does not
// verify. The oversized answer has 10 << 20, or 10485760, characters.
INSTANTIATE_TEST_SUITE_P(
    Signatures, RefusedFeed,
    ::testing::Values(
        Refused{"OfOtherBytes",
                [](const std::string& feed) {
                  // The right key signs a longer text than the one served. The added line is only
                  // a YAML comment, so the feed would mean the same, yet its bytes differ.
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
}  // namespace orbinet::install

namespace orbinet::install {
namespace {

// What a mirror can do without the key, case by case: with a key built in, each is refused and
// the earlier installation stays byte for byte; without one, the installer behaves as before.
struct Attack {
  std::string name;
  // Sets up the server (and what this machine recorded) before the install; returns the feed.
  std::function<std::string(SignedInstall&)> serve;
  // Matched as a part of the message, so it may be just its beginning or middle, and it need not
  // contain FEED.
  std::string refusal;     // in the message a keyed installer ends with; FEED is the address
  // False where the feed is unusable with or without a key, such as a digest in an unknown form.
  bool installs_unsigned;  // what an installer without a key does
  friend void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }
};

class HostileMirror : public SignedInstall, public ::testing::WithParamInterface<Attack> {};

TEST_P(HostileMirror, IsRefusedAndChangesNothing) {
  const auto& attack = GetParam();
  earlier_install();
  // Recorded before serve runs, so that a case can replace these versions with its own.
  record("2.0.0", "2.0.0");
  const auto feed = attack.serve(*this);
  // The snapshot is taken after serve, because a case may rewrite the recorded versions.
  // installer-versions.json is part of it, so a refused feed must leave that file unchanged too.
  const auto before = installed();

  ASSERT_TRUE(install(feed));

  auto refusal = attack.refusal;
  // Some refusals name no feed, so the replacement is made only where the placeholder is found.
  if (const auto at = refusal.find("FEED"); at != std::string::npos) refusal.replace(at, 4, feed);
  const auto message = finished_message();
  EXPECT_NE(message.find(refusal), std::string::npos) << message;
  auto after = installed();
  // Some cases fail only during the downloads, so new files are allowed; what was there before
  // must keep its content.
  std::erase_if(after, [&](const auto& entry) { return !before.contains(entry.first); });
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(home_ / "opened"));
  EXPECT_EQ(log_->lines_with("[ERROR] failed to install app: " + message).size(), 1U);
}

TEST_P(HostileMirror, WithoutAKeyInstallsAsBefore) {
  const auto& attack = GetParam();
  // The key is cleared before the install runs; the same served feeds then meet an installer that
  // does not ask for a signature.
  context_.install.pipeline.feed_public_key.clear();
  earlier_install();
  record("2.0.0", "");
  const auto feed = attack.serve(*this);

  ASSERT_TRUE(install(feed));

  // Compared as two booleans, so the test also fails when a feed that should be unusable without a
  // key installs after all.
  EXPECT_EQ(finished_message() == "<success>", attack.installs_unsigned) << finished_message();
}

// The engine stored with a plain header, and junk of its very size: a valid archive that only a
// digest can tell apart. Compressed, either's size would follow its times and text.
void engine_and_junk_of_its_size(SignedInstall& t, std::string& junk) {
  const std::string plain = "-mx0 -mhc=off";
  auto& engine = t.release_.file("engine");
  engine.content = testing::archive_bytes("engine-1.0.0.7z", {{"engine/run.txt", "engine"}}, plain);
  engine.digest = testing::digest_of(engine.content, testing::Digest::kSha512);
  // "junk!!" has six characters like "engine", and nothing is compressed, so the two archives can
  // come out equally long.
  junk = testing::archive_bytes("engine-1.0.0.7z", {{"engine/run.txt", "junk!!"}}, plain);
  // ASSERT_EQ returns from the function it stands in, which must therefore be void; junk goes out
  // by reference. A failure here ends only this helper, and the calling lambda goes on.
  ASSERT_EQ(junk.size(), engine.content.size());
}

// Each lambda changes the release first and signs last, so nearly all of these feeds carry a valid
// signature over exactly what they say. The refusals must then come from the feed's content: its
// digests, version, product, expiry or size.
INSTANTIATE_TEST_SUITE_P(
    Attacks, HostileMirror,
    ::testing::Values(
        Attack{"AnEmptyDigestInTheSignedFeed",
               [](SignedInstall& in) {
                 in.release_.add("extra", "extra.7z", {{"extra/x", "x"}}, testing::Digest::kNone);
                 return in.publish_signed();
               },
               "the feed FEED gives no digest for the component \"extra\" (\"extra.7z\")", true},
        // MD5 collisions are made at will: an MD5 does not bind a file to the signed feed.
        Attack{"AnMd5ForAComponent",
               [](SignedInstall& in) {
                 auto& engine = in.release_.file("engine");
                 // The MD5 is the right one for the file, so the file would pass its check; the
                 // feed is refused for the kind of digest alone.
                 engine.digest = testing::digest_of(engine.content, testing::Digest::kMd5);
                 return in.publish_signed();
               },
               "the feed FEED gives an MD5 digest for the component \"engine\" "
               "(\"engine-1.0.0.7z\"): a signed feed gives every file's SHA-512",
               true},
        Attack{"AnMd5ForTheApplicationArchive",
               [](SignedInstall& in) {
                 auto& app = in.release_.file("installer");
                 app.digest = testing::digest_of(app.content, testing::Digest::kMd5);
                 return in.publish_signed();
               },
               "the feed FEED gives an MD5 digest for the application archive \"Orbinet "
               "Test-2.0.0.7z\"",
               true},
        Attack{"ADigestInNeitherForm",
               [](SignedInstall& in) {
                 // Forty characters fit neither an MD5 in hex, which has 32, nor a SHA-512 in
                 // base64, which has 88. This feed fails without a key as well.
                 in.release_.file("resources").digest = std::string(40, 'a');
                 return in.publish_signed();
               },
               "the feed FEED gives the digest \"" + std::string(40, 'a') +
                   "\" for the component \"resources\" (\"resources.zip\"), which is not a "
                   "SHA-512 (88 characters of base64)",
               false},
        Attack{"ABackupDigestForAnotherRelease",
               [](SignedInstall& in) {
                 std::string junk;
                 engine_and_junk_of_its_size(in, junk);
                 const auto feed = in.publish_signed();
                 // The proper feed is kept before the release is changed, since the second publish
                 // below replaces both the text and the served files.
                 const auto good = in.release_.feed();
                 // A validly signed feed whose engine entry is another release's, with the
                 // junk's digest; and the junk served where the engine lies.
                 auto& engine = in.release_.file("engine");
                 engine.content = junk;
                 engine.version = "0.9.0";
                 engine.digest = testing::digest_of(engine.content, testing::Digest::kSha512);
                 // Publishing again puts the junk on the server in place of the engine. The routes
                 // set afterwards bring back the proper feed but leave the junk where it is.
                 in.release_.publish();
                 const auto other = in.release_.feed();
                 in.server_.route("/feed/latest-mac.yml", serve_reply({.body = good}));
                 in.server_.route("/feed/latest-mac.yml.sig",
                                  serve_reply({.body = signature(keys().publisher, good)}));
                 // The engine fails its digest, so this feed is asked for another. It would give
                 // the junk's digest, validly signed, but for engine 0.9.0; with a key that must
                 // not be used for the version in the main feed, and the download fails.
                 in.server_.route(in.config_dir_ + "/latest-mac.yml", serve_reply({.body = other}));
                 in.server_.route(in.config_dir_ + "/latest-mac.yml.sig",
                                  serve_reply({.body = signature(keys().publisher, other)}));
                 return feed;
               },
               "Download failed", true},
        Attack{"AnOlderSignedFeedReplayed",
               [](SignedInstall& in) { return in.publish_signed("1.9.2"); },
               "the feed FEED offers version 1.9.2, older than the version installed, 2.0.0: an "
               "older release is not installed over a newer one (run the installer with "
               "--allow-downgrade to install it on purpose)",
               true},
        Attack{"AFeedOlderThanOneAlreadyOffered",
               [](SignedInstall& in) {
                 // The feed is newer than the installed 2.0.0, so only the highest offered version
                 // can refuse it. Versions compare by number: 2.9.0 is older than 2.10.0, although
                 // it sorts after it as text.
                 in.record("2.0.0", "2.10.0");
                 return in.publish_signed("2.9.0");
               },
               "the feed FEED offers version 2.9.0, older than the newest version already "
               "offered, 2.10.0",
               true},
        Attack{"APreReleaseOfTheInstalledVersion",
               [](SignedInstall& in) { return in.publish_signed("2.0.0-beta.2"); },
               "the feed FEED offers version 2.0.0-beta.2, older than the version installed", true},
        Attack{"AnExpiredFeed",
               [](SignedInstall& in) {
                 // Set before signing, so the expiry is covered by the signature. Without a key
                 // the same feed still installs.
                 in.release_.expires = "2026-01-01T00:00:00Z";
                 return in.publish_signed();
               },
               "the feed FEED expired at 2026-01-01T00:00:00Z: the publisher must sign it again",
               true},
        Attack{"AnotherProductsFeed",
               [](SignedInstall& in) {
                 in.release_.app_id = "com.other.app";
                 return in.publish_signed();
               },
               "the feed FEED is for another product: its appId is \"com.other.app\", this "
               "installer installs com.orbinet.test",
               true},
        Attack{"AFeedThatNamesNoProduct",
               [](SignedInstall& in) {
                 in.release_.app_id.clear();
                 return in.publish_signed();
               },
               "the feed FEED names no product (no appId)", true},
        Attack{"AVersionThatIsNoVersion",
               [](SignedInstall& in) { return in.publish_signed("latest"); },
               "the feed FEED has the version \"latest\", which is not a version number", true},
        Attack{"AliasesThatExpandPastTheBound",
               [](SignedInstall& in) {
                 // The anchored string is 1 MiB. The loop writes 40 entries and the line after it
                 // one more, each using the alias twice: 82 uses come to about 82 MiB, past the
                 // bound of 33554432 bytes (32 MiB), while the feed itself stays little over 1
                 // MiB.
                 std::string feed = "x: &a '" + std::string(1U << 20U, 'a') + "'\n";
                 feed += "version: '2.0.0'\nfiles: [";
                 for (int i = 0; i < 40; ++i)
                   feed += "{url: *a, sha512: *a, size: 1}, ";
                 feed += "{url: *a, sha512: *a, size: 1}]\ncomponments: []\n";
                 // This feed is written by hand and not published from the release, so both routes
                 // are set here. The signature is valid; the bound holds with and without a key.
                 in.server_.route("/feed/latest-mac.yml", serve_reply({.body = feed}));
                 in.server_.route("/feed/latest-mac.yml.sig",
                                  serve_reply({.body = signature(keys().publisher, feed)}));
                 return in.server_.url("/feed/latest-mac.yml");
               },
               "the document expands to more than 33554432 bytes", false}),
    [](const auto& param) { return param.param.name; });

// The Content-Type is not signed: it cannot change how the signed bytes read.
TEST_F(SignedInstall, ASignedFeedIsReadAsUtf8WhateverItsContentTypeSays) {
  const auto feed = publish_signed();
  // The body and its signature stay as published; only the header differs. Decoding these bytes as
  // UTF-16 would garble the feed, so success shows that the header was ignored.
  server_.route("/feed/latest-mac.yml",
                serve_reply({.headers = {{"Content-Type", "text/yaml; charset=utf-16le"}},
                             .body = release_.feed()}));

  ASSERT_TRUE(install(feed));

  EXPECT_EQ(finished_message(), "<success>");
}

// An administrator may go back to an older release on purpose; from then on it is the floor.
TEST_F(SignedInstall, AllowDowngradeInstallsAnOlderReleaseOnPurpose) {
  earlier_install();
  // Both recorded versions are above 2.0.0, so the feed would be refused on either count without
  // the permission set below.
  record("2.5.0", "2.6.0");
  context_.install.pipeline.allow_downgrade = true;
  const auto feed = publish_signed("2.0.0");

  ASSERT_TRUE(install(feed));

  EXPECT_EQ(finished_message(), "<success>");
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "2.0.0");
  // Both values go down to 2.0.0, the highest signed one from 2.6.0. Had that one stayed, the next
  // install of 2.0.0 would need the permission again.
  EXPECT_EQ(recorded(), (json{{"installed", "2.0.0"}, {"highestSigned", "2.0.0"}}));
  EXPECT_EQ(log_->lines_with("[orbinet::parser][WARN] the feed " + feed +
                             " offers version 2.0.0, older than the version installed, 2.5.0: "
                             "installing it as asked")
                .size(),
            1U);
}

// A signed feed's version is remembered as soon as it is read, even when the install then fails:
// a replay of an older one is refused from then on.
TEST_F(SignedInstall, TheNewestSignedVersionIsRememberedEvenIfTheInstallFails) {
  record("1.0.0", "1.0.0");
  // The feed and its signature are fine, but the engine answers 500, so the install fails after
  // the version has been read.
  release_.file("engine").tweak = [](testing::Reply& r, const auto&, std::size_t) {
    r.status = 500;
  };
  const auto feed = publish_signed("3.0.0");

  ASSERT_TRUE(install(feed));

  EXPECT_NE(finished_message(), "<success>");
  // The two values part here: the failed install leaves installed at 1.0.0, while the highest
  // signed version has already moved to 3.0.0.
  EXPECT_EQ(recorded(), (json{{"installed", "1.0.0"}, {"highestSigned", "3.0.0"}}));

  // The engine is served normally again, so the next failure can only come from the version check.
  // The feed keeps its address from one publish to the next, which is why `feed` is used again.
  release_.file("engine").tweak = nullptr;
  publish_signed("2.0.0");
  ASSERT_TRUE(install(feed));
  // Events add up over the installs in one test, so the second run expects two of them and the
  // third expects three.
  EXPECT_NE(finished_message(2).find("older than the newest version already offered, 3.0.0"),
            std::string::npos)
      << finished_message(2);
  // A version equal to the highest one offered is accepted; only an older one is refused.
  // Otherwise a failed install could never be repeated.
  publish_signed("3.0.0");
  ASSERT_TRUE(install(feed));
  EXPECT_EQ(finished_message(3), "<success>");
  EXPECT_EQ(recorded(), (json{{"installed", "3.0.0"}, {"highestSigned", "3.0.0"}}));
}

// A cache may pair a new feed with the old signature for a moment: both are asked once more,
// past the cache, before the feed is refused.
TEST_F(SignedInstall, AStaleSignatureIsAskedForOnceMorePastTheCache) {
  // The older release is published only to get a genuine signature over its bytes; the next
  // publish replaces its feed.
  const auto feed = release_.publish("1.0.0");
  const auto old_signature = signature(keys().publisher, release_.feed());
  publish_signed("2.0.0");
  const auto new_signature = signature(keys().publisher, release_.feed());
  // This replaces the route set by publish_signed. The index counts requests from 0, so the first
  // gets the old signature and each later one gets the new.
  server_.route("/feed/latest-mac.yml.sig", [=](const testing::RecordedRequest&, std::size_t i) {
    return testing::Reply{.body = i == 0 ? old_signature : new_signature};
  });

  ASSERT_TRUE(install(feed));

  EXPECT_EQ(finished_message(), "<success>");
  const auto asked = server_.requests("/feed/latest-mac.yml.sig");
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(server_.requests("/feed/latest-mac.yml").size(), 2U);
  bool no_cache = false;
  // Only the second request is looked at, since it is the one that has to get past a cache.
  for (const auto& [name, value] : asked[1].headers)
    no_cache = no_cache || (name == "Cache-Control" && value == "no-cache");
  EXPECT_TRUE(no_cache);
}

}  // namespace
}  // namespace orbinet::install
