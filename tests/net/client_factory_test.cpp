#include "net/client_factory.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "net/engine.h"
#include "net/fetch.h"
#include "support/command.h"
#include "support/daemons.h"
#include "support/http_server.h"
#include "support/proxy_server.h"
#include "support/scoped.h"

namespace orbinet {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::ProxyEnv;
using testing::ProxyServer;
using testing::ScopedEnv;

class ClientFactory : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(configure_logging({.file = dir_ / "test.log"}));
    server_.route("/feed", testing::serve_reply({.body = "feed body"}));
  }
  // What the log received so far (standard output and the file agree; the file is read).
  std::string log_text() { return testing::read_file(dir_ / "test.log"); }
  void TearDown() override {
    shutdown_logging();
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, log_text());
  }

  testing::TempDir dir_;
  HttpServer server_;
  ProxyServer proxy_;
};

TEST_F(ClientFactory, WithoutProxyVariablesRequestsGoDirectAndNothingIsLogged) {
  const ProxyEnv env(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  auto client = create_http_client(std::nullopt);
  ASSERT_TRUE(client);
  const auto got = testing::fetch(*client, server_.url("/feed"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "feed body");
  EXPECT_TRUE(proxy_.requests().empty());
  EXPECT_EQ(log_text().find("proxy"), std::string::npos);
}

// A company's certificate authority, named as OpenSSL and curl name it, is trusted; without it a
// server signed by that authority is refused.
TEST_F(ClientFactory, TrustsTheCertificateAuthorityTheEnvironmentNames) {
  const ProxyEnv no_proxy(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  const testing::TlsOrigin tls;
  ASSERT_TRUE(tls.running()) << tls.output();
  tls.serve("feed.yml", "from a company's server");
  const auto get = [&] {
    auto client = create_http_client(std::chrono::milliseconds(5000));
    EXPECT_TRUE(client);
    return testing::fetch(*client, tls.url("/feed.yml"));
  };
  {
    const ScopedEnv file("SSL_CERT_FILE", std::nullopt);
    const ScopedEnv bundle("CURL_CA_BUNDLE", std::nullopt);
    const auto refused = get();
    ASSERT_FALSE(refused);
    // What happened, naming the server, then OpenSSL's reason.
    EXPECT_TRUE(refused.error().message.starts_with(
        "the certificate of 127.0.0.1 could not be verified (unable to get local issuer "
        "certificate"))
        << refused.error().message;
  }
  for (const char* variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    const ScopedEnv other(
        variable == std::string("SSL_CERT_FILE") ? "CURL_CA_BUNDLE" : "SSL_CERT_FILE",
        std::nullopt);
    const ScopedEnv named(variable, tls.ca_file());
    const auto got = get();
    ASSERT_TRUE(got) << variable << ": " << got.error().message;
    EXPECT_EQ(got->body, "from a company's server");
  }
  // A folder of hashed certificates, as c_rehash or `openssl rehash` leaves it.
  const testing::TempDir certs;
  const auto hash = testing::run_command("openssl x509 -hash -noout -in '" + tls.ca_file() + "'");
  std::filesystem::copy_file(tls.ca_file(), certs / (hash.out.substr(0, 8) + ".0"));
  const ScopedEnv file("SSL_CERT_FILE", std::nullopt);
  const ScopedEnv bundle("CURL_CA_BUNDLE", std::nullopt);
  const ScopedEnv dir("SSL_CERT_DIR", certs.path().string());
  const auto from_dir = get();
  ASSERT_TRUE(from_dir) << from_dir.error().message;
  EXPECT_EQ(from_dir->body, "from a company's server");
}

// Which variable wins, what is logged, and which scheme then uses the proxy.
TEST_F(ClientFactory, ProxyChoiceAndScope) {
  const std::string p = "http://" + proxy_.address();
  struct Case {
    const char* name;
    std::optional<std::string> http_upper, http_lower, https_upper, https_lower;
    std::string logged;    // the one proxy line expected
    bool http_via_proxy;   // a plain HTTP request goes through the proxy
    bool https_via_proxy;  // an HTTPS request goes through the proxy (CONNECT)
  };
  const std::vector<Case> cases = {
      {"lower-case http", std::nullopt, p, std::nullopt, std::nullopt, "use http proxy: " + p, true,
       false},
      {"upper wins", p, "http://127.0.0.1:1", std::nullopt, std::nullopt, "use http proxy: " + p,
       true, false},
      {"http beats https", p, std::nullopt, p, std::nullopt, "use http proxy: " + p, true, false},
      {"https only", std::nullopt, std::nullopt, p, std::nullopt, "use https proxy: " + p, false,
       true},
      {"lower-case https", std::nullopt, std::nullopt, std::nullopt, p, "use https proxy: " + p,
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyEnv env(c.http_upper, c.http_lower, c.https_upper, c.https_lower);
    const auto before_log = log_text().size();
    const auto before_proxy = proxy_.requests().size();
    auto client = create_http_client(2000ms);
    ASSERT_TRUE(client) << client.error().message;
    const auto log = log_text().substr(before_log);
    EXPECT_NE(log.find("[orbinet][INFO] " + c.logged + "\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    // Plain HTTP reaches the fixture either way; the proxy sees it only when it applies.
    const auto http = testing::fetch(*client, server_.url("/feed"));
    ASSERT_TRUE(http) << http.error().message;
    EXPECT_EQ(http->body, "feed body");
    // The fixture speaks no TLS, so an HTTPS request fails; what matters is where it went.
    const auto https_url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/feed";
    const auto before_https = server_.connections();
    EXPECT_FALSE(testing::fetch(*client, https_url));
    EXPECT_EQ(server_.connections(), before_https + 1);  // directly or through the tunnel

    const auto seen = proxy_.requests();
    const std::vector<testing::ProxiedRequest> mine(
        seen.begin() + static_cast<std::ptrdiff_t>(before_proxy), seen.end());
    std::vector<std::string> via;
    for (const auto& r : mine)
      via.push_back(r.method + " " + r.target);
    std::vector<std::string> expected;
    if (c.http_via_proxy) expected.push_back("GET " + server_.url("/feed"));
    if (c.https_via_proxy)
      expected.push_back("CONNECT 127.0.0.1:" + std::to_string(server_.port()));
    EXPECT_EQ(via, expected);
  }
}

TEST_F(ClientFactory, AnEmptyOrUnusableProxyValueFailsTheFactoryAfterItsLogLine) {
  struct Case {
    std::optional<std::string> http, https;
    std::string logged;
  };
  const std::string good = "http://" + proxy_.address();
  for (const auto& c :
       {Case{"", good, "use http proxy: "}, Case{std::nullopt, "", "use https proxy: "},
        Case{"ftp://127.0.0.1:21", std::nullopt, "use http proxy: ftp://127.0.0.1:21"},
        Case{"http://[::1", std::nullopt, "use http proxy: http://[::1"}}) {
    const ProxyEnv env(c.http, std::nullopt, c.https, std::nullopt);
    const auto client = create_http_client(std::nullopt);
    ASSERT_FALSE(client) << c.logged;
    EXPECT_NE(client.error().message.find("invalid proxy address"), std::string::npos);
    const std::string variable = c.http ? "HTTP_PROXY" : "HTTPS_PROXY";
    EXPECT_TRUE(client.error().message.ends_with(" (from the environment, " + variable + ")"))
        << client.error().message;
    EXPECT_TRUE(log_text().ends_with("[orbinet][INFO] " + c.logged + "\n")) << log_text();
  }
}

TEST_F(ClientFactory, ProxyCredentialsAreUsedButNeverLogged) {
  const std::string value = "http://agent:s3cret%21@" + proxy_.address();
  const ProxyEnv env(value, std::nullopt, std::nullopt, std::nullopt);
  // base64("agent:s3cret!")
  proxy_.require_authorization("Basic YWdlbnQ6czNjcmV0IQ==");
  auto client = create_http_client(std::nullopt);
  ASSERT_TRUE(client);
  const auto got = testing::fetch(*client, server_.url("/feed"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "feed body");
  // The proxy's challenge first names the scheme, then the credentials go with it.
  const auto seen = proxy_.requests();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].header("Proxy-Authorization"), "Basic YWdlbnQ6czNjcmV0IQ==");
  EXPECT_NE(log_text().find("use http proxy: http://***@" + proxy_.address() + "\n"),
            std::string::npos);
  EXPECT_EQ(log_text().find("s3cret"), std::string::npos);
  EXPECT_EQ(log_text().find("agent"), std::string::npos);

  // An unusable value with credentials does not leak them through the error either.
  const ProxyEnv bad("http://agent:s3cret@[::1", std::nullopt, std::nullopt, std::nullopt);
  const auto failed = create_http_client(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.find("s3cret"), std::string::npos);
  EXPECT_EQ(log_text().find("s3cret"), std::string::npos);
}

// The desktop's settings may carry the proxy's credentials; the log shows where requests went
// without them.
TEST_F(ClientFactory, TheSystemsProxyCredentialsAreUsedButNeverLogged) {
  const ProxyEnv env(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  auto& proxies = net::Engine::of(testing::test_runtime().executor()).proxies();
  const std::string address = "http://agent:s3cret@" + proxy_.address();
  proxies.configure({.address = {},
                     .credentials = {},
                     .system = [address](const std::string&) -> Result<net::SystemProxies> {
                       return net::SystemProxies{.proxies = {address},
                                                 .source = "the desktop's proxy settings",
                                                 .pac_url = {}};
                     }});
  proxy_.require_authorization("Basic YWdlbnQ6czNjcmV0");  // agent:s3cret
  auto client = create_http_client(std::nullopt);
  ASSERT_TRUE(client);
  const auto got = testing::fetch(*client, server_.url("/feed"));
  proxies.configure({});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_NE(log_text().find("http://***@" + proxy_.address()), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("s3cret"), std::string::npos);
}

TEST_F(ClientFactory, SendsTheFixedUserAgent) {
  const ProxyEnv env(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  auto client = create_http_client(std::nullopt);
  ASSERT_TRUE(testing::fetch(*client, server_.url("/feed")));
  EXPECT_EQ(server_.requests("/feed").at(0).header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Orbinet/0.0.1");
}

// The response headers must come within the timeout; the body may take as long as it keeps
// arriving, each piece within the timeout.
TEST_F(ClientFactory, ReadTimeoutCoversTheWaitForEachPieceNotTheWholeTransfer) {
  const ProxyEnv env(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  server_.route("/late", testing::serve_reply({.body = "late", .header_delay = 1500ms}));
  server_.route("/drip",
                testing::serve_reply(
                    {.body = std::string(12, 'd'), .drip_bytes = 2, .drip_interval = 400ms}));
  server_.route("/stall",
                testing::serve_reply(
                    {.body = std::string(4000, 's'), .stall_after = 1000, .stall_for = 2500ms}));
  auto short_client = create_http_client(1000ms);
  auto long_client = create_http_client(3000ms);

  const auto late = testing::fetch(*short_client, server_.url("/late"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "operation timed out");
  const auto late_ok = testing::fetch(*long_client, server_.url("/late"));
  ASSERT_TRUE(late_ok) << late_ok.error().message;
  EXPECT_EQ(late_ok->body, "late");

  const auto drip = testing::fetch(*short_client, server_.url("/drip"));  // 2.4 s in all
  ASSERT_TRUE(drip) << drip.error().message;
  EXPECT_EQ(drip->body, std::string(12, 'd'));

  const auto stall = testing::fetch(*short_client, server_.url("/stall"));
  ASSERT_FALSE(stall);
  EXPECT_EQ(stall.error().message, "operation timed out");
}

TEST_F(ClientFactory, UnreachableServerAndBadAddressesAreErrors) {
  const ProxyEnv env(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  std::uint16_t closed_port = 0;
  {
    const HttpServer gone;
    closed_port = gone.port();
  }
  auto client = create_http_client(2000ms);
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(closed_port) + "/x", std::string("http://[::1"),
        std::string("file:///etc/passwd"), std::string("")}) {
    const auto got = testing::fetch(*client, url);
    ASSERT_FALSE(got) << url;
    EXPECT_FALSE(got.error().message.empty()) << url;
  }
}

}  // namespace
}  // namespace orbinet
