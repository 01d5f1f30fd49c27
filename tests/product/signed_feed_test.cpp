// An installer built from a product folder that holds a feed key: the key is built in, and the
// installer takes only feeds signed with it.
#include <filesystem>

#include <gtest/gtest.h>

#include "parser/signature.h"
#include "support/command.h"
#include "support/release.h"
#include "support/test_data.h"

namespace orbinet {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Runs the same install and check twice. Only the signature's route is added in between, so the
// change from status 1 to 0 comes from the signature alone.
TEST(AcmeInstaller, TakesOnlyFeedsSignedWithTheFoldersKey) {
  const testing::TempDir home;
  testing::HttpServer server;
  testing::Release release{server, "/notes"};
  release.app_id = "com.acme.notes";
  release.add("installer", "Acme Notes-2.4.0.7z", {{"Acme Notes.app/AppRun", "#!/bin/sh\n"}});
  const auto feed = release.publish("2.4.0");
  const auto install = [&] {
    // HOME points into the temporary folder and the variables that could redirect the run are
    // unset. Feed, config and report addresses all lead to the local server. The quotes keep paths
    // with spaces whole, and 2>&1 puts error messages into the output searched below.
    return testing::run_command(
        "env -u XDG_STATE_HOME -u XDG_DATA_HOME -u FEED_URL -u DISPLAY HOME='" +
        home.path().string() + "' '" + ORBINET_ACME_INSTALLER + "' --silent --feed-url '" + feed +
        "' --config-origin=" + server.url("/cfg") + " --report-origin=" + server.url("") +
        " --timeout-ms=2000 2>&1");
  };
  const auto bundle = home / "Applications/Acme Notes.app";

  const auto unsigned_run = install();
  EXPECT_EQ(unsigned_run.status, 1) << unsigned_run.out;
  EXPECT_NE(unsigned_run.out.find("the feed " + feed + " has no valid signature"),
            std::string::npos)
      << unsigned_run.out;
  // A refused feed must leave nothing installed; this also shows that the bundle found later comes
  // from the signed run.
  EXPECT_FALSE(fs::exists(bundle));
  // The product's own feed tool checks with the same keys by default.
  const auto check = [&] {
    return testing::run_command(std::string("'") + ORBINET_ACME_FEED_TOOL +
                                "' check --timeout 2 '" + feed + "' 2>&1");
  };
  const auto unsigned_check = check();
  EXPECT_EQ(unsigned_check.status, 1) << unsigned_check.out;
  EXPECT_NE(unsigned_check.out.find("FAIL  feed"), std::string::npos) << unsigned_check.out;
  EXPECT_NE(unsigned_check.out.find("has no valid signature"), std::string::npos)
      << unsigned_check.out;

  const auto key =
      read_file(fs::path(ORBINET_TEST_DATA_DIR) / "acme-feed-signing-key.test-only.pem");
  // The signature covers the feed's exact text, so the release must not be published again after
  // this.
  const auto signature = parser::sign_feed(key, release.feed());
  ASSERT_TRUE(signature) << signature.error().message;
  // The signature is served beside the feed, under the feed's name with .sig added.
  server.route("/notes/latest-mac.yml.sig", testing::serve_reply({.body = *signature}));
  const auto signed_run = install();
  EXPECT_EQ(signed_run.status, 0) << signed_run.out;
  EXPECT_TRUE(fs::exists(bundle / "AppRun"));
  const auto signed_check = check();
  EXPECT_EQ(signed_check.status, 0) << signed_check.out;
  // No key is passed to the tool, so its output has to name the built-in ones as its source.
  EXPECT_NE(signed_check.out.find("the keys built into Acme Notes"), std::string::npos)
      << signed_check.out;
}

}  // namespace
}  // namespace orbinet
