// Whole installs from the web servers and caches publishers really run, from Debian's packages,
// started on loopback for the test: what each one does to a request is what the installer meets.
#include "install/real_servers.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "support/daemons.h"
#include "support/release.h"
#include "support/scoped.h"
#include "support/test_data.h"
#include "support/upload.h"
#include "util/digest.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The test authority in `ca_file` is all the installer trusts while this lives, named as a
// company's would be.
struct TrustOnly {
  explicit TrustOnly(const std::string& ca_file) : file("SSL_CERT_FILE", ca_file) {}
  testing::ScopedEnv file;
  testing::ScopedEnv bundle{"CURL_CA_BUNDLE", std::nullopt};
  testing::ScopedEnv dir{"SSL_CERT_DIR", std::nullopt};
};

TEST_F(RealServers, NginxServesARelease) {
  const testing::Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.output();
  ASSERT_TRUE(install(publish_to(nginx)));
  expect_installed();
  const auto served = nginx.served();
  EXPECT_EQ(count(served, " 200"), served.size()) << ::testing::PrintToString(served);
  EXPECT_EQ(count(served, "GET /engine-1.0.0.7z?t=1.0.0 HTTP/1.1 200"), 1U);
}

// Every server a publisher may run, with its defaults, installs the same release.
TEST_F(RealServers, WebServersWithTheirDefaultsServeARelease) {
  const std::vector<std::pair<testing::ServerKind, const char*>> servers = {
      {testing::ServerKind::kApache, "Apache httpd"},
      {testing::ServerKind::kLighttpd, "lighttpd"},
      {testing::ServerKind::kCaddy, "Caddy"},
      {testing::ServerKind::kPythonHttpServer, "Python's http.server"}};
  for (const auto& [kind, name] : servers) {
    SCOPED_TRACE(name);
    const testing::WebServer server(kind);
    ASSERT_TRUE(server.running()) << server.output();
    const auto feed = publish_to(server);
    another_machine();
    ASSERT_TRUE(install(feed));
    expect_installed();
  }
}

// nginx over TLS and HTTP/2 under a company's (here a test's) authority, named as OpenSSL and
// curl name it; and the same server misconfigured to send its certificate without the
// intermediate: the message says what is wrong with it, and nothing is installed.
TEST_F(RealServers, NginxOverTlsAndHttp2) {
  const testing::Nginx nginx("", "", testing::Nginx::Tls::kChain);
  ASSERT_TRUE(nginx.running()) << nginx.output();
  const TrustOnly ca(nginx.ca_file());
  ASSERT_TRUE(install(publish_to(nginx)));
  expect_installed();
  const auto served = nginx.served();
  EXPECT_EQ(count(served, "HTTP/2.0 200"), served.size()) << ::testing::PrintToString(served);

  const testing::Nginx leaf_only("", "", testing::Nginx::Tls::kLeafOnly);
  ASSERT_TRUE(leaf_only.running()) << leaf_only.output();
  const testing::ScopedEnv its_ca("SSL_CERT_FILE", leaf_only.ca_file());
  another_machine();
  ASSERT_TRUE(install(publish_to(leaf_only)));
  const auto message = finished()["message"].get<std::string>();
  EXPECT_NE(message.find(leaf_only.url("/latest-mac.yml") +
                         " could not be read: the certificate of 127.0.0.1 could not be verified "
                         "(unable to get local issuer certificate)"),
            std::string::npos)
      << message;
  EXPECT_FALSE(fs::exists(bundle_));
}

// A feed asked for over HTTPS is never read over plain HTTP: a redirect that would downgrade it is
// refused (the files stay bound by the feed's digests, and may be redirected so).
TEST_F(RealServers, AFeedIsNotRedirectedFromHttpsToHttp) {
  const testing::Nginx plain;
  ASSERT_TRUE(plain.running()) << plain.output();
  publish_to(plain);
  const testing::Nginx tls(
      "location = /latest-mac.yml { return 302 " + plain.url("/latest-mac.yml") + "; }", "",
      testing::Nginx::Tls::kChain);
  ASSERT_TRUE(tls.running()) << tls.output();
  const TrustOnly ca(tls.ca_file());
  ASSERT_TRUE(install(tls.url("/latest-mac.yml")));
  const auto message = finished()["message"].get<std::string>();
  EXPECT_NE(message.find(tls.url("/latest-mac.yml") +
                         " could not be read: 127.0.0.1 redirected to an address the installer "
                         "does not follow"),
            std::string::npos)
      << message;
  EXPECT_EQ(count(plain.served(), "latest-mac.yml"), 0U) << message;
  EXPECT_FALSE(fs::exists(bundle_));
}

// Varnish in front of nginx: a cache that fetches the whole object on a miss.
TEST_F(RealServers, VarnishInFrontOfNginx) {
  const testing::Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.output();
  const testing::VarnishCache varnish(nginx.port());
  ASSERT_TRUE(varnish.running()) << varnish.output();
  publish_to(nginx);
  ASSERT_TRUE(install(varnish.url("/latest-mac.yml")));
  expect_installed();
}

// A feed the server does not have is no feed: its 404 page is not read as one; the
// configuration server's fallback feed is, and its files are still taken beside the first.
TEST_F(RealServers, A404FeedFallsBackToTheConfigurationServer) {
  const testing::Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.output();
  const auto feed = publish_to(nginx, "");
  server_.route("/cfg/config/mac/biz/prod/brand/latest-mac.yml",
                testing::serve_reply({.body = release_.feed()}));
  ASSERT_TRUE(install(feed));
  expect_installed();
  EXPECT_EQ(count(nginx.served(), "GET /latest-mac.yml HTTP/1.1 404"), 2U);
  EXPECT_EQ(count(nginx.served(), "GET /engine-1.0.0.7z?t=1.0.0 HTTP/1.1 200"), 1U);
}

// Signed addresses, as an object store or CDN hands them out, checked by nginx's secure_link:
// the query the publisher wrote must arrive exactly, nothing added.
TEST_F(RealServers, SignedAddressesArriveAsWritten) {
  const testing::Nginx nginx(
      "location /s/ {\n  secure_link $arg_md5,$arg_expires;\n"
      "  secure_link_md5 \"$secure_link_expires$uri orbinet-test-secret\";\n"
      "  if ($secure_link = \"\") { return 403; }\n  if ($secure_link = \"0\") { return 410; }\n"
      "}");
  ASSERT_TRUE(nginx.running()) << nginx.output();
  publish_to(nginx, "");
  const std::string expires = "4102444800";  // 2100-01-01
  const auto feed = feed_with([&](const testing::ReleaseFile& f) {
    fs::create_directories(nginx.root() / "s");
    testing::write_file(nginx.root() / "s" / f.file, f.content);
    // base64url of MD5(expires + uri + secret), without padding, as secure_link_md5 wants it.
    const std::string signed_text = expires + "/s/" + f.file + " orbinet-test-secret";
    unsigned char md5[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(signed_text.data(), signed_text.size(), md5, &len, EVP_md5(), nullptr);
    std::string token = util::encode_base64(md5, len);
    for (auto& c : token)
      c = c == '+' ? '-' : c == '/' ? '_' : c;
    token.erase(token.find_last_not_of('=') + 1);
    return nginx.url("/s/" + f.file) + "?md5=" + token + "&expires=" + expires;
  });
  testing::write_file(nginx.root() / "latest-mac.yml", feed);
  ASSERT_TRUE(install(nginx.url("/latest-mac.yml")));
  expect_installed();
  EXPECT_EQ(count(nginx.served(), " 403"), 0U) << ::testing::PrintToString(nginx.served());
}

// `gzip_static always` sends the .gz beside a file to everyone, encoded, whatever was asked.
TEST_F(RealServers, GzipStaticAlwaysIsDecoded) {
  const testing::Nginx nginx("gzip_static always;");
  ASSERT_TRUE(nginx.running()) << nginx.output();
  const auto feed = publish_to(nginx);
  for (const auto& f : release_.files()) {
    testing::write_file(nginx.root() / (f.file + ".gz"), testing::gzip(f.content));
  }
  testing::write_file(nginx.root() / "latest-mac.yml.gz", testing::gzip(release_.feed()));
  ASSERT_TRUE(install(feed));
  expect_installed();
}

// A download server's request limit: nginx's limit_req answers a burst with 429 and, here,
// Retry-After. The installer waits as asked (a real second: the server keeps its limit in real
// time) and installs.
TEST_F(RealServers, ARequestRateLimitWithRetryAfter) {
  const testing::Nginx nginx(
      "limit_req zone=rate burst=2 nodelay;\nlimit_req_status 429;\n"
      "error_page 429 = @slow;\nlocation @slow { add_header Retry-After 1 always; return 429; }",
      "limit_req_zone $binary_remote_addr zone=rate:1m rate=2r/s;");
  ASSERT_TRUE(nginx.running()) << nginx.output();
  ASSERT_TRUE(install(publish_to(nginx)));
  expect_installed();
  EXPECT_GT(count(nginx.served(), " 429"), 0U)
      << "the limit never applied: " << ::testing::PrintToString(nginx.served());
}

// A download server that takes two connections from an address (nginx's limit_conn, common on
// mirrors) and refuses a third with 503 while the two are busy: the installer then holds no more
// than it is given, and a refused file waits its turn for a connection instead of being refused
// again (without that, its retries meet the same two busy connections and fail).
TEST_F(RealServers, AServerThatTakesTwoConnections) {
  const testing::Nginx nginx("limit_conn per_ip 2;\nlimit_rate 50k;",
                             "limit_conn_zone $binary_remote_addr zone=per_ip:1m;");
  ASSERT_TRUE(nginx.running()) << nginx.output();
  // Four files, each holding its connection for about two seconds: all four are asked for at
  // once, so two are refused.
  const auto padding = *testing::pattern(100000);
  release_.add("engine", "engine-1.0.0.7z", {{"engine/run.txt", "engine"}, {"engine/pad", padding}},
               testing::Digest::kMd5, "-mx0");
  for (const char* role : {"assets", "fonts"}) {
    release_.add(role, std::string(role) + ".7z", {{std::string(role) + "/pad", padding}},
                 testing::Digest::kMd5, "-mx0");
  }
  release_.add("installer", "Orbinet Test-2.0.0.7z",
               {{"Orbinet Test.app/AppRun", std::string(testing::kOpenedAppRun)},
                {"Orbinet Test.app/pad", padding}},
               testing::Digest::kMd5, "-mx0");
  ASSERT_TRUE(install(publish_to(nginx)));
  expect_installed();
  const auto served = nginx.served();
  EXPECT_GT(count(served, " 503"), 0U)
      << "the limit never applied: " << ::testing::PrintToString(served);
  for (const auto& f : release_.files()) {
    EXPECT_LE(count(served, "GET /" + escaped(f.file) + "?t=" + f.version + " HTTP/1.1 503"), 1U)
        << f.file << ": " << ::testing::PrintToString(served);
  }
}

// A shared cache (Squid's defaults, as a company's proxy runs them) keeps whole answers, not
// ranges: the second install on the network comes from the cache, not from the publisher.
TEST_F(RealServers, ASharedCacheServesTheSecondInstall) {
  const testing::Nginx nginx("expires 1h;");
  ASSERT_TRUE(nginx.running()) << nginx.output();
  const testing::SquidCache squid;
  ASSERT_TRUE(squid.running()) << squid.output();
  const testing::ProxyEnv proxy(squid.url(), std::nullopt, std::nullopt, std::nullopt);
  const auto feed = publish_to(nginx);
  ASSERT_TRUE(install(feed));
  expect_installed();
  another_machine();  // behind the same cache
  ASSERT_TRUE(install(feed));
  expect_installed();
  for (const auto& f : release_.files()) {
    EXPECT_EQ(count(nginx.served(), "GET /" + escaped(f.file) + "?"), 1U)
        << f.file << ": " << ::testing::PrintToString(nginx.served());
  }
}

}  // namespace
}  // namespace orbinet::install
