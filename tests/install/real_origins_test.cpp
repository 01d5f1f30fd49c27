// Whole installs from the other ways a release reaches a server: an object store's bucket.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/real_servers.h"
#include "support/daemons.h"
#include "support/release.h"
#include "support/scoped.h"

namespace orbinet {
namespace {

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

}  // namespace
}  // namespace orbinet
