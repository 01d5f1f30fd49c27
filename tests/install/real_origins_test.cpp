// Whole installs from the other ways a release reaches a server: an object store's bucket, a cache
// in front of a slow origin, the feed the publisher's own tool writes.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/real_servers.h"
#include "support/command.h"
#include "support/daemons.h"
#include "support/release.h"
#include "support/scoped.h"
#include "support/test_data.h"
#include "util/privileged.h"

namespace orbinet::install {
namespace {

using namespace std::chrono_literals;

// An object store as the publisher's origin (s3rver: the S3 REST API), the release uploaded to a
// bucket as a publisher's tool does: the feed beside the objects naming them by relative
// addresses; the feed naming them by presigned addresses, whose signature and expiry the store
// checks, so the query must arrive as written; and the publisher's own server redirecting each
// file to its object.
TEST_F(RealServers, AnObjectStoreServesARelease) {
  const testing::ObjectStore store("releases");
  ASSERT_TRUE(store.running()) << store.output();
  standard_release();
  release_.publish();
  for (const auto& f : release_.files())
    ASSERT_TRUE(store.put(f.file, f.content)) << f.file << ": " << store.output();
  ASSERT_TRUE(store.put("latest-mac.yml", release_.feed())) << store.output();
  const std::int64_t expires = 4102444800;  // 2100-01-01
  ASSERT_TRUE(store.put("presigned/latest-mac.yml", feed_with([&](const testing::ReleaseFile& f) {
                          return store.presigned(f.file, expires);
                        })))
      << store.output();
  const testing::Nginx publisher("location ~ \\.(7z|zip)$ { return 307 " + store.url("") +
                                 "$request_uri; }");
  ASSERT_TRUE(publisher.running()) << publisher.output();
  testing::write_file(publisher.root() / "latest-mac.yml", release_.feed());

  const std::vector<std::pair<const char*, std::string>> feeds = {
      {"beside its objects", store.url("latest-mac.yml")},
      {"presigned addresses", store.url("presigned/latest-mac.yml")},
      {"redirected to the store", publisher.url("/latest-mac.yml")}};
  for (const auto& [name, feed] : feeds) {
    SCOPED_TRACE(name);
    another_machine();
    ASSERT_TRUE(install(feed));
    expect_installed();
  }
  EXPECT_EQ(count(publisher.served(), " 307"), release_.files().size())
      << ::testing::PrintToString(publisher.served());
}

// Varnish in front of a slow origin: on a miss it fetches the whole file at the origin's pace and
// serves each range once it has reached it, so the later parts of a large file wait behind their
// own cache with nothing coming, longer than the speed floor's window. Their siblings are being
// sent meanwhile: the server is alive, and no part is cut.
TEST_F(RealServers, ACacheInFrontOfASlowOriginHoldsTheLaterParts) {
  const testing::Nginx origin("limit_rate 16m;");
  ASSERT_TRUE(origin.running()) << origin.output();
  const testing::VarnishCache varnish(origin.port());
  ASSERT_TRUE(varnish.running()) << varnish.output();
  context_.install.pipeline.speed_floor = {.bytes_per_second = 1024, .window = 1s};
  // 64 MiB, in three parts: Varnish reaches the last one's first byte after some two seconds.
  release_.add("engine", "engine-1.0.0.7z",
               {{"engine/run.txt", "engine"}, {"engine/pad", *testing::pattern(64U << 20U)}},
               testing::Digest::kMd5, "-mx0");
  release_.add("installer", "Orbinet Test-2.0.0.7z",
               {{"Orbinet Test.app/AppRun", std::string(testing::kOpenedAppRun)}});
  publish_to(origin);
  ASSERT_TRUE(install(varnish.url("/latest-mac.yml")));
  expect_installed();
  EXPECT_EQ(
      log_->lines_with("start download " + varnish.url("/engine-1.0.0.7z?t=1.0.0") + " part: ")
          .size(),
      3U);
  EXPECT_EQ(log_->lines_with("part retries").size(), 0U)
      << ::testing::PrintToString(log_->lines_with("part retries"));
  // One fetch from the origin, at its pace: the parts were all served from the cache.
  EXPECT_EQ(count(origin.served(), "GET /engine-1.0.0.7z"), 1U)
      << ::testing::PrintToString(origin.served());
}

// The feed the publisher's tool writes (`orbinet-feed make`: relative, escaped addresses, each
// file's size and digest) beside the archives on nginx: it is the feed the installer reads.
TEST_F(RealServers, TheFeedToolsFeedInstalls) {
  const testing::Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.output();
  standard_release();
  std::string args = "make --version 2.0.0 --app-id com.orbinet.test -o " +
                     util::shell_quote((nginx.root() / "latest-mac.yml").string());
  for (const auto& f : release_.files()) {
    const auto path = (nginx.root() / f.file).string();
    testing::write_file(path, f.content);
    args += f.role == "installer"
                ? " --installer " + util::shell_quote(path)
                : " --component " + util::shell_quote(f.role + "=" + path + "@" + f.version);
  }
  const auto made = testing::run_command(std::string(ORBINET_FEED_TOOL) + " " + args + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  ASSERT_TRUE(install(nginx.url("/latest-mac.yml")));
  expect_installed();
  EXPECT_EQ(testing::read_file(components_ / "resources/a.png"), "png");
  const auto served = nginx.served();
  for (const auto& f : release_.files()) {
    EXPECT_EQ(count(served, "GET /" + escaped(f.file) + "?t="), 1U)
        << f.file << ": " << ::testing::PrintToString(served);
  }
}

}  // namespace
}  // namespace orbinet::install
