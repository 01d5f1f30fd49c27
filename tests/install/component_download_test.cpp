#include "install/component_download.h"

#include <mutex>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/release.h"

namespace orbinet {
namespace {

using namespace std::chrono_literals;
using testing::Digest;
using testing::digest_of;
using testing::HttpServer;
using testing::Reply;

namespace asio = boost::asio;

// Runs component downloads side by side, as the pipeline does, draining their progress.
std::vector<LocalComponent> download_all(std::vector<parser::Component> components,
                                         const std::filesystem::path& dir,
                                         const std::string& alternate) {
  return runtime::block_on([](std::vector<parser::Component> cs, std::filesystem::path d,
                              std::string alt) -> asio::awaitable<std::vector<LocalComponent>> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = runtime::make_channel<download::Progress>();
    std::vector<runtime::Task<LocalComponent>> tasks;
    for (auto& c : cs)
      tasks.push_back(runtime::spawn(ex, download_componment(c, d, alt, tx, 2000ms)));
    { auto gone = std::move(tx); }
    while (co_await rx.recv()) {
    }
    std::vector<LocalComponent> out;
    for (auto& t : tasks)
      out.push_back((co_await t.join()).value());
    co_return out;
  }(std::move(components), dir, alternate));
}

class ComponentDownload : public ::testing::Test {
 protected:
  HttpServer server_;
  testing::TempDir cache_;
  testing::LogCapture log_;
  std::shared_ptr<const std::string> a_ = std::make_shared<const std::string>("component A");
  std::shared_ptr<const std::string> b_ = std::make_shared<const std::string>("component B");

  std::string alternate() const { return server_.url("/backup/latest-mac.yml"); }
  void serve_backup(const std::string& role, const std::string& md5) {
    server_.route("/backup/latest-mac.yml",
                  testing::serve_reply(
                      {.body = "version: 1\nfiles: [{url: i.dmg, sha512: x, size: 1}]\n"
                               "componments:\n  - {role: " +
                               role + ", version: 1, url: x.7z, md5: " + md5 + ", size: 1}\n"}));
  }
};

TEST_F(ComponentDownload, AllAtOnceWithDigestRulesAndTheCacheBustingQuery) {
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> probes;
  const testing::FileOptions slow_probe{.tweak = [&](Reply& r, auto& req, auto) {
    if (req.header("Range")) return;
    const std::lock_guard lock(m);
    probes.push_back(std::chrono::steady_clock::now());
    r.header_delay = 400ms;
  }};
  // Each component has a file of its own, as in a real feed.
  for (const auto* name : {"/c/u.7z", "/c/x.7z", "/c/up.7z"}) {
    server_.route(name, testing::serve_file(a_, slow_probe));
  }
  server_.route("/c/i.dmg", testing::serve_file(b_, slow_probe));
  const auto md5_a = digest_of(*a_, Digest::kMd5);
  std::string upper = md5_a;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const auto results = download_all(
      {{"unchecked", "1.2.3", server_.url("/c/u.7z"), "", 11},
       {"checked", "1.2.3", server_.url("/c/x.7z"), md5_a, 11},
       {"installer", "9", server_.url("/c/i.dmg"), digest_of(*b_, Digest::kSha512), 11},
       {"upper", "1.2.3", server_.url("/c/up.7z"), upper, 11}},
      cache_.path(), alternate());

  // The four first probes came in before any of them was answered.
  ASSERT_GE(probes.size(), 4U);
  EXPECT_LT(probes[3] - probes[0], 300ms);

  // Each component downloads into a folder of its own, named after its role.
  EXPECT_EQ(results[0],
            (LocalComponent{"unchecked", "1.2.3", 11, "", (cache_ / "unchecked/u.7z").string()}));
  EXPECT_EQ(results[1],
            (LocalComponent{"checked", "1.2.3", 11, md5_a, (cache_ / "checked/x.7z").string()}));
  // SHA-512 in base64, 88 characters
  EXPECT_EQ(results[2].path, (cache_ / "installer/i.dmg").string());
  EXPECT_EQ(results[3], (LocalComponent{"upper", "1.2.3", 11, upper, std::nullopt}));

  for (const auto& r : server_.requests("/c/up.7z"))
    EXPECT_EQ(r.query, "t=1.2.3");
  EXPECT_EQ(server_.requests("/c/up.7z").size(), 6U);  // three downloads: probe and range each
  EXPECT_EQ(log_.lines_with("upper md5 not match: " + md5_a + " != " + upper).size(), 3U);
  EXPECT_EQ(log_.lines_with("try download 3/3 upper").size(), 1U);
  EXPECT_EQ(log_.lines_with("[orbinet][INFO] start download component checked 1.2.3, url: " +
                            server_.url("/c/x.7z") + " md5: " + md5_a)
                .size(),
            1U);
  EXPECT_EQ(log_.lines_with("[orbinet][INFO] end download component").size(), 4U);
}

// Feed says A; the first two downloads both give B: the backup feed is asked once, says B, and
// the third download is held to B.
TEST_F(ComponentDownload, SameWrongDigestTwiceAsksTheBackupFeed) {
  const std::string feed_md5 = "0123456789abcdef0123456789abcdef";
  const auto md5_b = digest_of(*b_, Digest::kMd5);
  server_.route("/c/x.7z", testing::serve_file(b_));
  serve_backup("node", md5_b);
  const auto r = download_all({{"node", "1", server_.url("/c/x.7z"), feed_md5, 11}}, cache_.path(),
                              alternate());
  EXPECT_EQ(r[0], (LocalComponent{"node", "1", 11, md5_b, (cache_ / "node/x.7z").string()}));
  EXPECT_EQ(server_.requests("/backup/latest-mac.yml").size(), 1U);
  EXPECT_EQ(
      log_.lines_with("[orbinet][INFO] node md5 not match: " + md5_b + " != " + feed_md5).size(),
      2U);
  EXPECT_EQ(log_.lines_with("[orbinet][INFO] node get md5 from alternate url: " + md5_b).size(),
            1U);
}

// B then C: two different wrong digests, no lookup; the third download is still held to A.
TEST_F(ComponentDownload, DifferentWrongDigestsDoNotAskTheBackupFeed) {
  const std::string feed_md5 = "0123456789abcdef0123456789abcdef";
  std::vector<std::shared_ptr<const std::string>> bodies = {
      b_,
      b_,
      std::make_shared<const std::string>("component C"),
      std::make_shared<const std::string>("component C"),
      b_,
      b_};
  std::size_t served = 0;
  server_.route("/c/x.7z", [&](const testing::RecordedRequest& req, std::size_t i) {
    served = i;
    return testing::serve_file(bodies[i])(req, 0);
  });
  serve_backup("node", "whatever");
  const auto r = download_all({{"node", "1", server_.url("/c/x.7z"), feed_md5, 11}}, cache_.path(),
                              alternate());
  EXPECT_EQ(r[0], (LocalComponent{"node", "1", 11, feed_md5, std::nullopt}));
  EXPECT_EQ(served, 5U);  // three downloads, each a probe and one range
  EXPECT_TRUE(server_.requests("/backup/latest-mac.yml").empty());
  EXPECT_EQ(log_.lines_with("not match").size(), 3U);
}

TEST_F(ComponentDownload, FailuresEndWithoutAPath) {
  serve_backup("other", "x");
  const auto failed =
      download_all({{"gone", "1", server_.url("/missing.7z"), "", 1}}, cache_.path(), alternate());
  EXPECT_EQ(failed[0].path, std::nullopt);
  EXPECT_EQ(log_.lines_with("[orbinet][ERROR] Failed to download 3/3 " +
                            server_.url("/missing.7z") + ": download error")
                .size(),
            1U);

  const testing::ScopedEnv proxy("HTTP_PROXY", "");
  const auto no_client =
      download_all({{"noclient", "1", server_.url("/c/x.7z"), "", 1}}, cache_.path(), alternate());
  EXPECT_EQ(no_client[0].path, std::nullopt);
  const auto lines = log_.lines();
  const auto start = std::find(lines.begin(), lines.end(),
                               "[orbinet][INFO] start download component noclient 1, url: " +
                                   server_.url("/c/x.7z") + " md5: ");
  ASSERT_NE(start, lines.end());
  EXPECT_EQ(*(start + 1), "[orbinet][INFO] use http proxy: ");
  EXPECT_TRUE((start + 2)->starts_with("[orbinet][ERROR] Failed to build request client: "));
  EXPECT_EQ(*(start + 3), "[orbinet][INFO] end download component noclient");
}

TEST(DownloadSize, SumsEveryComponentOnce) {
  parser::Config config;
  config.componments = {
      {"a", "", "", "", 10}, {"b", "", "", "", 20}, {"installer", "", "", "", 30}};
  config.files = {{"i.dmg", "", 30}};
  EXPECT_EQ(calc_totol_download_size(config), 60U);
}

}  // namespace
}  // namespace orbinet
