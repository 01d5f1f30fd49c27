// macOS's proxy dictionary read for an address: exceptions, the auto-configuration file, the
// web and secure-web proxies, SOCKS, then direct.
#include <gtest/gtest.h>

#include "platform/system_proxy.h"

namespace orbinet::platform {
namespace {

TEST(MacosProxies, EachSettingForEachAddress) {
  const std::map<std::string, std::string> manual = {
      {"HTTPEnable", "1"},
      {"HTTPProxy", "web.corp"},
      {"HTTPPort", "3128"},
      {"HTTPSEnable", "1"},
      {"HTTPSProxy", "secure.corp"},
      {"HTTPSPort", "8443"},
      {"SOCKSEnable", "1"},
      {"SOCKSProxy", "socks.corp"},
      {"SOCKSPort", "1080"},
      {"ExceptionsList", "*.local, intranet.corp,.lab.corp"},
      {"ExcludeSimpleHostnames", "1"}};
  const std::map<std::string, std::string> pac = {
      {"ProxyAutoConfigEnable", "1"},
      {"ProxyAutoConfigURLString", "http://wpad.corp/proxy.pac"},
      {"HTTPEnable", "1"},
      {"HTTPProxy", "web.corp"}};
  struct Case {
    const char* name;
    const std::map<std::string, std::string>* settings;
    const char* scheme;
    const char* host;
    std::vector<std::string> proxies;
    std::optional<std::string> pac;
  };
  const std::map<std::string, std::string> none;
  const std::vector<Case> cases = {
      {"plain HTTP",
       &manual,
       "http",
       "downloads.example.com",
       {"http://web.corp:3128", "socks5://socks.corp:1080", "direct://"},
       {}},
      {"HTTPS takes the secure-web proxy",
       &manual,
       "https",
       "downloads.example.com",
       {"http://secure.corp:8443", "socks5://socks.corp:1080", "direct://"},
       {}},
      {"a *. exception covers the domain and below",
       &manual,
       "http",
       "box.local",
       {"direct://"},
       {}},
      {"a . exception covers the domain itself", &manual, "http", "lab.corp", {"direct://"}, {}},
      {"an exact exception, in any case", &manual, "https", "INTRANET.corp", {"direct://"}, {}},
      {"a simple host name", &manual, "http", "printer", {"direct://"}, {}},
      {"an exception is no suffix of another name",
       &manual,
       "http",
       "notintranet.corp",
       {"http://web.corp:3128", "socks5://socks.corp:1080", "direct://"},
       {}},
      {"the auto-configuration file wins",
       &pac,
       "http",
       "downloads.example.com",
       {},
       std::string("http://wpad.corp/proxy.pac")},
      {"nothing set", &none, "https", "downloads.example.com", {"direct://"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = macos_proxies(*c.settings, c.scheme, c.host);
    EXPECT_EQ(answer.proxies, c.proxies);
    EXPECT_EQ(answer.pac_url, c.pac);
    EXPECT_EQ(answer.source, "the system's proxy settings");
  }
}

}  // namespace
}  // namespace orbinet::platform
