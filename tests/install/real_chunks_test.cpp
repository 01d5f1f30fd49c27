// Updates rebuilt from chunks through the servers and caches publishers really run: nginx
// answering the pack's ranges itself, and Varnish in front of it, which fetches the whole pack
// on a miss and answers the ranges from its copy.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "install/real_servers.h"
#include "support/daemons.h"
#include "support/release.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveTree;
using testing::Release;

// Release `version` of the engine: one large file, a part of it new in each release.
ArchiveTree engine(int version) {
  auto big = testing::pseudo_random(400'000, 1);
  for (int v = 2; v <= version; ++v)
    big.replace(static_cast<std::size_t>(v) * 100'000, 5'000, testing::pseudo_random(5'000, v));
  return {{"engine/run.txt", "engine"}, {"engine/big.bin", big}};
}

class RealChunks : public RealServers {
 protected:
  // Release `version` written to `root`, archives and chunks; the feed's address at `url`.
  template <class Server>
  std::string publish_release(const Server& server, int version) {
    const std::string dir = "/v" + std::to_string(version);
    auto& r = *releases_.emplace_back(std::make_unique<Release>(server_, dir));
    const auto v = std::to_string(version) + ".0.0";
    auto& e = r.add("engine", "engine-" + v + ".7z", engine(version));
    e.version = v;
    Release::add_chunks(e, engine(version));
    r.add("installer", "app-" + v + ".7z",
          {{"Orbinet Test.app/AppRun", std::string(testing::kOpenedAppRun)}});
    r.publish(v);
    const auto root = server.root() / dir.substr(1);
    fs::create_directories(root);
    for (const auto& f : r.files()) {
      testing::write_file(root / f.file, f.content);
      if (f.index.empty()) continue;
      testing::write_file(root / (f.file + ".chunks.json"), f.index);
      testing::write_file(root / (f.file + ".chunks"), f.pack);
    }
    testing::write_file(root / "latest-mac.yml", r.feed());
    return dir + "/latest-mac.yml";
  }
  void expect_rebuilt(int version) {
    EXPECT_EQ(finished(), nlohmann::json::parse(R"({"error":false,"message":null})"));
    EXPECT_EQ(testing::read_file(components_ / "engine/big.bin"),
              engine(version)["engine/big.bin"]);
    const auto lines = log_->lines();
    EXPECT_EQ(count(lines, "engine " + std::to_string(version) + ".0.0 rebuilt from chunks"), 1U);
    EXPECT_EQ(count(lines, "not rebuilt from chunks"), 0U);
  }

 private:
  std::vector<std::unique_ptr<Release>> releases_;
};

TEST_F(RealChunks, NginxAndVarnishServeTheRanges) {
  const testing::Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.output();
  const testing::VarnishCache varnish(nginx.port());
  ASSERT_TRUE(varnish.running()) << varnish.output();
  ASSERT_TRUE(install(nginx.url(publish_release(nginx, 1))));

  shell_ = std::make_shared<testing::HeadlessShell>();
  context_.app = shell_;
  ASSERT_TRUE(install(nginx.url(publish_release(nginx, 2))));
  expect_rebuilt(2);
  EXPECT_GE(count(nginx.served(), "GET /v2/engine-2.0.0.7z.chunks HTTP/1.1 206"), 1U);
  EXPECT_EQ(count(nginx.served(), "GET /v2/engine-2.0.0.7z?"), 0U);

  shell_ = std::make_shared<testing::HeadlessShell>();
  context_.app = shell_;
  ASSERT_TRUE(install(varnish.url(publish_release(nginx, 3))));
  expect_rebuilt(3);
  EXPECT_EQ(count(nginx.served(), "GET /v3/engine-3.0.0.7z?"), 0U);
}

}  // namespace
}  // namespace orbinet::install
