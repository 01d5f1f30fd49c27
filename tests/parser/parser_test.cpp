#include "parser/parser.h"

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "runtime/runtime.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/runtime.h"

namespace orbinet::parser {
namespace {

using namespace std::chrono_literals;
using testing::block_on;
using testing::HttpServer;
using testing::serve_reply;

const char* const kFeed = R"(version: 2.0.1
files:
  - url: Product-2.0.1.dmg
    sha512: bWFpbg==
    size: 30
    chunks: {url: Product-2.0.1.dmg.chunks.json, sha512: aW5kZXg=, size: 7}
  - url: second.zip
    sha512: c2Vjb25k
    size: 5
componments:
  - role: node_modules
    version: 1.0
    url: x.7z
    md5: 0123456789abcdef0123456789abcdef
    size: 10
    chunks: {url: /idx/x.json, sha512: '', size: 3}
  - role: runtime
    version: 2.0
    url: /deps/y.zip
    md5: ''
    size: 20
)";

net::HttpClient client() {
  return net::build_client({.connect_timeout = 2000ms, .read_timeout = 2000ms}).value();
}

TEST(ParseYml, ProcessesCachesAndLogs) {
  HttpServer server;
  server.route("/a/b/latest-mac.yml", serve_reply({.body = kFeed}));
  const testing::LogCapture log;
  const auto url = server.url("/a/b/latest-mac.yml");
  const auto config = block_on(parse_yml(client(), url, "", {}));
  ASSERT_TRUE(config) << config.error().message;

  const auto base = server.url("/a/b/");
  ASSERT_EQ(config->componments.size(), 3U);
  EXPECT_EQ(config->componments[0].url, base + "x.7z");
  // A chunk index's address resolves like its archive's.
  EXPECT_EQ(config->componments[0].chunks, (ChunkIndexRef{base + "idx/x.json", "", 3}));
  EXPECT_EQ(config->componments[1].url, base + "deps/y.zip");
  EXPECT_EQ(config->componments[1].chunks, std::nullopt);
  EXPECT_EQ(config->componments[2],
            (Component{"installer", "2.0.1", base + "Product-2.0.1.dmg", "bWFpbg==", 30,
                       ChunkIndexRef{base + "Product-2.0.1.dmg.chunks.json", "aW5kZXg=", 7}}));
  EXPECT_EQ(config->files[0].url, base + "Product-2.0.1.dmg");
  EXPECT_EQ(config->files[1].url, "second.zip");  // further files stay untouched
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[orbinet::parser][INFO] start get feed info from " + url,
                                      "[orbinet::parser][INFO] parse " + url +
                                          " finish, verison 2.0.1, component count 3"}));

  EXPECT_EQ(block_on(get_config_from_map(url)), config.value());
  EXPECT_EQ(block_on(get_config_from_map(url + "/")), std::nullopt);
  EXPECT_EQ(block_on(get_config_from_map(server.url("/a/b/"))), std::nullopt);
}

TEST(ParseYml, FallsBackToTheBackupButResolvesAgainstTheFeedAddress) {
  HttpServer server;
  server.route("/backup/latest-mac.yml", serve_reply({.body = kFeed}));
  std::uint16_t closed_port = 0;
  {
    const HttpServer gone;
    closed_port = gone.port();
  }
  const testing::LogCapture log;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(closed_port) + "/feed/latest-mac.yml";
  const auto backup = server.url("/backup/latest-mac.yml");
  const auto config = block_on(parse_yml(client(), url, backup, {}));
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->componments[0].url,
            "http://127.0.0.1:" + std::to_string(closed_port) + "/feed/x.7z");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_TRUE(lines[1].starts_with("[orbinet::parser][INFO] 1 / 2, get " + url + " error "));
  EXPECT_TRUE(lines[2].starts_with("[orbinet::parser][INFO] 2 / 2, get " + url + " error "));
  EXPECT_EQ(lines[3], "[orbinet::parser][INFO] try to use " + backup);
  EXPECT_EQ(lines[4],
            "[orbinet::parser][INFO] parse " + url + " finish, verison 2.0.1, component count 3");
  EXPECT_EQ(block_on(get_config_from_map(url)), config.value());  // cached under the first text
}

// An error page is not a feed: a CDN's outage, a missing object or an object store's XML error
// is asked for twice, like a refused connection, and then the fallback feed is; when none is
// left, the message names what each answered.
TEST(ParseYml, AnAnswerOutside2xxIsNoFeed) {
  HttpServer server;
  server.route("/backup/latest-mac.yml", serve_reply({.body = kFeed}));
  const struct {
    int status;
    const char* body;
    const char* said;
  } kCases[] = {
      {404, "<html><b>gone</b>", "404 Not Found"},
      {403, "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>", "403 Forbidden"},
      {503, "version: 9.9.9\nfiles: []\n", "503 Service Unavailable"},
      {299, "", ""},  // a success, however odd: read as the feed it is (none here)
  };
  for (const auto& c : kCases) {
    const auto path = "/" + std::to_string(c.status) + "/latest-mac.yml";
    server.route(path, serve_reply({.status = c.status, .body = c.body}));
    const auto url = server.url(path);
    const auto backup = server.url("/backup/latest-mac.yml");
    const auto fell_back = block_on(parse_yml(client(), url, backup, {}));
    if (c.status == 299) {
      EXPECT_FALSE(fell_back);
      EXPECT_EQ(server.requests(path).size(), 1U);
      continue;
    }
    ASSERT_TRUE(fell_back) << c.status << ": " << fell_back.error().message;
    EXPECT_EQ(fell_back->version, "2.0.1");
    EXPECT_EQ(server.requests(path).size(), 2U);

    const auto none = block_on(parse_yml(client(), url, server.url(path + "?again"), {}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ErrorKind::kServerAnswer);
    EXPECT_EQ(none.error().message, "get yml info failure: " + url + " answered " + c.said + "; " +
                                        url + "?again answered " + c.said);
  }
}

TEST(ParseYml, FailuresAreErrorsAndLeaveTheCacheAlone) {
  HttpServer server;
  server.route("/404/latest-mac.yml", serve_reply({.status = 404, .body = "<html><b>gone</b>"}));
  server.route("/nofiles/latest-mac.yml",
               serve_reply({.body = "version: 1\nfiles: []\ncomponments: []\n"}));
  server.route("/utf16/latest-mac.yml",
               serve_reply({.headers = {{"Content-Type", "text/yaml; charset=utf-16le"}},
                            .body = std::string("v\0:\0 \0"
                                                "1\0",
                                                8)}));
  const auto c = client();

  const auto not_found = block_on(parse_yml(c, server.url("/404/latest-mac.yml"), "", {}));
  ASSERT_FALSE(not_found);
  EXPECT_EQ(
      not_found.error().message,
      "get yml info failure: " + server.url("/404/latest-mac.yml") + " answered 404 Not Found");

  const auto no_files = block_on(parse_yml(c, server.url("/nofiles/latest-mac.yml"), "", {}));
  ASSERT_FALSE(no_files);
  EXPECT_EQ(no_files.error().message, "the feed lists no files, so it has no main installer file");

  // Decoded by the declared charset, then refused as a feed: it has no version.
  const auto utf16 = block_on(parse_yml(c, server.url("/utf16/latest-mac.yml"), "", {}));
  ASSERT_FALSE(utf16);
  EXPECT_TRUE(utf16.error().message.starts_with("missing field `version` in struct Config"))
      << utf16.error().message;

  const auto unreachable = block_on(parse_yml(c, "http://127.0.0.1:1/latest-mac.yml", "", {}));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message.starts_with(
      "get yml info failure: http://127.0.0.1:1/latest-mac.yml could not be read: "))
      << unreachable.error().message;

  for (const auto& path : {"/404/latest-mac.yml", "/nofiles/latest-mac.yml"}) {
    EXPECT_EQ(block_on(get_config_from_map(server.url(path))), std::nullopt);
  }
}

TEST(AlternateComponent, FromTheCacheOrFetchedOnce) {
  HttpServer server;
  server.route("/alt/latest-mac.yml", serve_reply({.body = kFeed}));
  const testing::LogCapture log;
  const auto c = client();
  const auto url = server.url("/alt/latest-mac.yml");

  const auto found = block_on(get_alternate_component(c, url, "node_modules", {}));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->md5, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(block_on(get_alternate_component(c, url, "installer", {}))->md5, "bWFpbg==");
  EXPECT_EQ(server.requests("/alt/latest-mac.yml").size(), 1U);
  EXPECT_EQ(log.lines_with("found alternate component").front(),
            "[orbinet::parser][INFO] found alternate component node_modules, md5 "
            "0123456789abcdef0123456789abcdef");

  const auto absent = block_on(get_alternate_component(c, url, "Node_Modules", {}));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "not found");
  const auto unfetchable =
      block_on(get_alternate_component(c, server.url("/none/latest-mac.yml"), "x", {}));
  ASSERT_FALSE(unfetchable);
  EXPECT_EQ(unfetchable.error().message, "get yml info failure");
}

}  // namespace
}  // namespace orbinet::parser
