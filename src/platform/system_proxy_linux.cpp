// The desktop's proxies, asked of orbinet-proxy-helper beside the executable.
#include <string_view>

#include "core/log.h"
#include "platform/process.h"
#include "platform/system_proxy.h"

namespace orbinet::platform {

Result<SystemProxyAnswer> system_proxies(const std::string& url) {
  SystemProxyAnswer answer{.proxies = {}, .source = "the desktop's proxy settings", .pac_url = {}};
  auto dir = executable_dir();
  if (!dir) return dir.error();
  const auto helper = *dir / "orbinet-proxy-helper";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(helper, ec)) {
    // A copy of the installer without its helper still installs, as if no proxy were set.
    logger(target::kMain)
        .warn("{} is missing: the desktop's proxy settings are not read", helper.string());
    answer.proxies.emplace_back("direct://");
    return answer;
  }
  auto ran = run_capture(helper.string(), {url});
  if (!ran) {
    return make_error(ErrorKind::kProxy,
                      "the desktop's proxy settings cannot be read: " + ran.error().message);
  }
  std::string_view rest = ran->out;
  bool first = true;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (first && line.starts_with("error ")) {
      return make_error(ErrorKind::kProxy, "the proxy for " + url + " from " + answer.source +
                                               " cannot be found: " + std::string(line.substr(6)));
    }
    if (first && line.starts_with("pac")) {
      if (line.size() > 4) answer.pac_url = std::string(line.substr(4));
    } else if (!line.empty()) {
      answer.proxies.emplace_back(line);
    }
    first = false;
  }
  if (ran->exit_code != 0 || first) {
    // Settings that cannot be read stop no install that needs no proxy; the log tells why.
    logger(target::kMain)
        .warn("the desktop's proxy settings cannot be read ({}, exit {}): {}", helper.string(),
              ran->exit_code, ran->err.substr(0, 200));
    return SystemProxyAnswer{.proxies = {"direct://"}, .source = answer.source, .pac_url = {}};
  }
  return answer;
}

}  // namespace orbinet::platform
