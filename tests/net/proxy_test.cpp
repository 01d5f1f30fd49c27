// Which way requests go when no proxy variable is set (the system's answer, --proxy), and what
// a failure on the proxy's side says.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net/client_factory.h"
#include "net/engine.h"
#include "net/fetch.h"
#include "support/http_server.h"
#include "support/proxy_server.h"
#include "support/scoped.h"

namespace orbinet {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDesktop = "the desktop's proxy settings";
// Nothing listens there.
const std::string kDeadProxy = "http://127.0.0.1:1";

class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
    engine().proxies().configure({});
    server_.route("/file", testing::serve_reply({.body = "the file"}));
  }
  void TearDown() override { engine().proxies().configure({}); }

  static net::Engine& engine() { return net::Engine::of(testing::test_runtime().executor()); }

  // A system whose answer is always `proxies`, after `takes` (as a helper process takes time);
  // it counts and keeps the addresses it is asked.
  void system_answers(std::vector<std::string> proxies, std::optional<std::string> pac = {},
                      std::chrono::milliseconds takes = {}) {
    {
      const std::lock_guard lock(mutex_);
      asked_.clear();
    }
    net::ProxySettings settings;
    settings.system = [this, proxies, pac,
                       takes](const std::string& url) -> Result<net::SystemProxies> {
      std::this_thread::sleep_for(takes);
      const std::lock_guard lock(mutex_);
      asked_.push_back(url);
      return net::SystemProxies{
          .proxies = proxies, .source = std::string(kDesktop), .pac_url = pac};
    };
    engine().proxies().configure(std::move(settings));
  }
  std::vector<std::string> asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

  static Result<testing::Fetched> get(const std::string& url) {
    auto client = create_http_client(2000ms);
    if (!client) return client.error();
    return testing::fetch(*client, url);
  }

  testing::HttpServer server_;
  testing::ProxyServer proxy_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

TEST_F(Proxy, TheSystemIsAskedOncePerAddressAndItsProxiesAreTriedInOrder) {
  const testing::ProxyEnv env;
  system_answers({kDeadProxy, "http://" + proxy_.address(), "direct://"});
  for (const char* query : {"?t=1", "?t=2"}) {
    const auto got = get(server_.url("/file") + query);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, "the file");
  }
  // Asked once, without the query that changes with every attempt.
  EXPECT_EQ(asked(), std::vector<std::string>{server_.url("/file")});
  const auto through = proxy_.requests();
  ASSERT_EQ(through.size(), 2U);
  EXPECT_EQ(through[0].target, server_.url("/file?t=1"));
}

// Requests to one server at once (a feed and the connections opened beside it) wait for the one
// answer the first of them asked for.
TEST_F(Proxy, RequestsAtOnceAskTheSystemOnce) {
  const testing::ProxyEnv env;
  system_answers({"direct://"}, std::nullopt, 200ms);
  std::vector<std::future<Result<testing::Fetched>>> gets;
  for (int i = 0; i < 4; ++i)
    gets.push_back(std::async(std::launch::async, [this] { return get(server_.url("/file")); }));
  for (auto& got : gets)
    EXPECT_TRUE(got.get());
  EXPECT_EQ(asked().size(), 1U);
}

TEST_F(Proxy, ADirectAnswerGoesDirectAndAVariableMeansTheSystemIsNotAsked) {
  {
    const testing::ProxyEnv env;
    system_answers({"direct://"});
    ASSERT_TRUE(get(server_.url("/file")));
    EXPECT_TRUE(proxy_.requests().empty());
    EXPECT_EQ(asked().size(), 1U);
  }
  system_answers({kDeadProxy});
  // Lower case: curl itself reads no upper-case HTTP_PROXY.
  const testing::ProxyEnv env(std::nullopt, "http://" + proxy_.address(), std::nullopt,
                              std::nullopt);
  ASSERT_TRUE(get(server_.url("/file")));
  // A client without the factory's rule (the error report's) leaves the variable to curl.
  auto plain = net::build_client({});
  ASSERT_TRUE(plain);
  ASSERT_TRUE(testing::fetch(*plain, server_.url("/file")));
  EXPECT_EQ(proxy_.requests().size(), 2U);
  EXPECT_TRUE(asked().empty());
}

TEST_F(Proxy, TheRunsProxyWinsOverTheVariablesAndTheSystemAndAnswersAChallenge) {
  const testing::ProxyEnv env(kDeadProxy, std::nullopt, kDeadProxy, std::nullopt);
  // base64("agent:pa:ss word")
  proxy_.require_authorization("Basic YWdlbnQ6cGE6c3Mgd29yZA==");
  net::ProxySettings settings{.address = "http://" + proxy_.address(),
                              .credentials = net::ProxyCredentials{"agent", "pa:ss word"},
                              .system = [](const std::string&) -> Result<net::SystemProxies> {
                                return make_error("the system must not be asked");
                              }};
  engine().proxies().configure(std::move(settings));
  const auto got = get(server_.url("/file"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "the file");
  ASSERT_EQ(proxy_.requests().size(), 2U);
  EXPECT_EQ(proxy_.requests()[1].header("Proxy-Authorization"), "Basic YWdlbnQ6cGE6c3Mgd29yZA==");
}

// Each failure on the proxy's side names the proxy without its credentials and where the
// setting came from, plain HTTP and through a tunnel alike.
TEST_F(Proxy, FailuresOnTheProxysSideSayWhichProxyAndWhichSetting) {
  const std::string asking = "http://" + proxy_.address();
  proxy_.require_authorization("Basic c29tZW9uZTplbHNl");
  server_.route("/garbage.pac", testing::serve_reply({.body = "<html>sign in first</html>"}));
  server_.route("/cut", testing::serve_reply({.body = std::string(4096, 'x'), .break_after = 10}));
  const testing::ProxyServer open;
  const std::string dropping = "http://" + open.address();
  const std::string https = "https://127.0.0.1:" + std::to_string(server_.port()) + "/file";
  struct Case {
    const char* name;
    std::optional<std::string> variable;  // HTTP_PROXY
    std::optional<std::string> run_proxy;
    std::vector<std::string> system;
    std::optional<std::string> pac;
    std::string url;
    std::vector<std::string> expected;  // parts of the message
  };
  const std::vector<Case> cases = {
      {"407 from the desktop's proxy",
       {},
       {},
       {asking},
       {},
       server_.url("/file"),
       {"the proxy " + asking + " from the desktop's proxy settings asks for credentials (407"}},
      {"407 to a tunnel",
       {},
       {},
       {asking},
       {},
       https,
       {"the proxy " + asking + " from the desktop's proxy settings asks for credentials (407"}},
      {"407 from --proxy",
       {},
       asking,
       {},
       {},
       server_.url("/file"),
       {"the proxy " + asking + " from the --proxy option asks for credentials"}},
      {"every proxy unreachable",
       {},
       {},
       {kDeadProxy, "http://127.0.0.1:2"},
       {},
       server_.url("/file"),
       {"the proxy http://127.0.0.1:2 from the desktop's proxy settings cannot be reached: "}},
      {"the variable's proxy unreachable",
       "http://agent:s3cret@127.0.0.1:1",
       {},
       {},
       {},
       server_.url("/file"),
       {"the proxy http://***@127.0.0.1:1 from the environment (HTTP_PROXY) cannot be reached"}},
      {"the connection dropped on the way",
       {},
       {},
       {dropping},
       {},
       server_.url("/cut"),
       {"the request through the proxy " + dropping +
        " from the desktop's proxy settings failed: "}},
      {"an auto-configuration file that is not there",
       {},
       {},
       {"direct://"},
       server_.url("/missing.pac"),
       server_.url("/file"),
       {"the proxy auto-configuration file " + server_.url("/missing.pac") +
        " from the desktop's proxy settings cannot be used: it cannot be fetched: the "
        "server answered 404"}},
      {"an auto-configuration file that is a sign-in page",
       {},
       {},
       {"direct://"},
       server_.url("/garbage.pac"),
       server_.url("/file"),
       {"cannot be used: it is not a proxy auto-configuration file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ProxyEnv env(c.variable, std::nullopt, std::nullopt, std::nullopt);
    system_answers(c.system, c.pac);
    if (c.run_proxy) {
      engine().proxies().configure({.address = c.run_proxy, .credentials = {}, .system = {}});
    }
    const auto got = get(c.url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::kProxy) << got.error().message;
    for (const auto& part : c.expected) {
      EXPECT_NE(got.error().message.find(part), std::string::npos) << got.error().message;
    }
    EXPECT_EQ(got.error().message.find("s3cret"), std::string::npos);
  }
}

}  // namespace
}  // namespace orbinet
