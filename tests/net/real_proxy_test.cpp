// Real forward proxies that ask for credentials (squid with Basic and with Digest, tinyproxy
// with Basic), for plain HTTP and for HTTPS through their tunnel to a TLS origin.
#include <gtest/gtest.h>

#include "net/engine.h"
#include "net/fetch.h"
#include "support/daemons.h"
#include "support/http_server.h"
#include "support/scoped.h"

namespace orbinet {
namespace {

using namespace std::chrono_literals;
using testing::ProxyKind;

net::Engine& engine() {
  return net::Engine::of(testing::test_runtime().executor());
}

TEST(RealProxies, AnswerTheirChallengeForHttpAndHttpsAndSayWhenCredentialsAreMissing) {
  const testing::ProxyEnv env;
  testing::HttpServer plain;
  plain.route("/notes.txt", testing::serve_reply({.body = "plain notes"}));
  testing::TlsOrigin tls;
  ASSERT_TRUE(tls.running()) << tls.output();
  tls.serve("notes.txt", "secure notes");
  auto client = net::build_client({.connect_timeout = 5s,
                                   .read_timeout = 5s,
                                   .total_timeout = {},
                                   .speed_floor = {},
                                   .user_agent = {},
                                   .proxy = {},
                                   .ca_file = tls.ca_file()});
  ASSERT_TRUE(client);
  for (const auto kind :
       {ProxyKind::kSquidBasic, ProxyKind::kSquidDigest, ProxyKind::kTinyproxyBasic}) {
    const testing::RealProxy proxy(kind, "agent", "op3n-s3same");
    ASSERT_TRUE(proxy.running()) << static_cast<int>(kind) << proxy.output();
    for (const auto& [url, body] : {std::pair{plain.url("/notes.txt"), "plain notes"},
                                    std::pair{tls.url("/notes.txt"), "secure notes"}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " " + url);
      engine().proxies().configure({.address = proxy.url(), .credentials = {}, .system = {}});
      const auto refused = testing::fetch(*client, url);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, ErrorKind::kProxy) << refused.error().message;
      EXPECT_NE(refused.error().message.find("the proxy " + proxy.url() +
                                             " from the --proxy option asks for credentials"),
                std::string::npos)
          << refused.error().message;

      engine().proxies().configure({.address = proxy.url(),
                                    .credentials = net::ProxyCredentials{"agent", "op3n-s3same"},
                                    .system = {}});
      const auto got = testing::fetch(*client, url);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_NE(got->body.find(body), std::string::npos) << got->body;
    }
  }
  engine().proxies().configure({});
}

}  // namespace
}  // namespace orbinet
