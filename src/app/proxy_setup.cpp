/*
 * Builds the proxy settings from the command line and a system lookup, and hands them to the
 * network engine of the runtime's executor. An unusable address or missing password returns an
 * error before configure is reached, leaving the engine's settings untouched.
 */
#include "app/proxy_setup.h"

#include <utility>

#include "core/log.h"
#include "core/redact.h"
#include "net/engine.h"
#include "platform/system_proxy.h"
#include "platform/terminal.h"

namespace orbinet::app {

Result<void> configure_proxies(runtime::Runtime& rt, const CommandLine& line) {
  net::ProxySettings settings;
  if (line.proxy) {
    // Checked before the password prompt, so a bad address fails without asking for anything.
    if (auto usable = net::check_proxy_address(*line.proxy); !usable) {
      return usable.error().prefixed("--proxy: ");
    }
    logger(target::kMain).info("use proxy from --proxy: {}", redact_address(*line.proxy));
    settings.address = *line.proxy;
  }
  if (line.proxy_user) {
    auto password =
        platform::read_secret_line("Password of the proxy user " + *line.proxy_user + ": ");
    if (!password) {
      return make_error("--proxy-user: no password on standard input (give it as one line)");
    }
    settings.credentials = net::ProxyCredentials{*line.proxy_user, std::move(*password)};
  }
  // Captures nothing, so it does not depend on `line` or `rt` living on. It is set even when
  // --proxy gave an address.
  settings.system = [](const std::string& url) -> Result<net::SystemProxies> {
    auto answer = platform::system_proxies(url);
    if (!answer) return answer.error();
    return net::SystemProxies{.proxies = std::move(answer->proxies),
                              .source = std::move(answer->source),
                              .pac_url = std::move(answer->pac_url)};
  };
  net::Engine::of(rt.executor()).proxies().configure(std::move(settings));
  return {};
}

}  // namespace orbinet::app
