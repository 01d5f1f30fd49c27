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
  // Its first line is "error <why>" or "pac[ <address>]", then one proxy a line.
  const std::string_view out = ran->out;
  const auto header_end = out.find('\n');
  const auto header = out.substr(0, header_end);
  if (header.starts_with("error ")) {
    return make_error(ErrorKind::kProxy, "the proxy for " + url + " from " + answer.source +
                                             " cannot be found: " + std::string(header.substr(6)));
  }
  if (ran->exit_code != 0 || !header.starts_with("pac")) {
    // Settings that cannot be read stop no install that needs no proxy; the log tells why.
    logger(target::kMain)
        .warn("the desktop's proxy settings cannot be read ({}, exit {}): {}", helper.string(),
              ran->exit_code, ran->err.substr(0, 200));
    answer.proxies.emplace_back("direct://");
    return answer;
  }
  if (header.size() > 4) answer.pac_url = std::string(header.substr(4));
  for (auto rest = out.substr(header_end == std::string_view::npos ? out.size() : header_end + 1);
       !rest.empty();) {
    const auto end = rest.find('\n');
    if (const auto line = rest.substr(0, end); !line.empty()) answer.proxies.emplace_back(line);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return answer;
}

}  // namespace orbinet::platform
