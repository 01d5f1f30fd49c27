// Checking proxy addresses taken from the environment.
#include <memory>
#include <string>

#include "core/redact.h"
#include "net/http_client.h"
#include "net/url.h"

namespace orbinet::net {

// curl reads a proxy address without a scheme as http://.
Result<void> check_proxy_address(const std::string& address) {
  // Elsewhere an empty address means going direct, but here it is refused, so a client with such a
  // rule, like the one pac_problem makes, has to be constructed without build_client.
  if (address.empty()) return make_error("invalid proxy address: empty");
  const std::string full = address.find("://") == std::string::npos ? "http://" + address : address;
  const auto url = Url::parse(full);
  if (!url) {
    // The address may carry a user and password, so the message shows it redacted.
    return make_error("invalid proxy address " + redact_address(address) + ": " +
                      url.error().message);
  }
  static constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                                  "socks4a", "socks5", "socks5h"};
  const std::string scheme = url->part(UrlPart::kScheme).value_or("");
  if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes)) {
    return make_error("invalid proxy address " + redact_address(address) +
                      ": unsupported scheme \"" + scheme + "\"");
  }
  return {};
}

Result<HttpClient> build_client(ClientConfig config) {
  // The HttpClient constructor checks nothing itself, so a bad rule has to be stopped here.
  if (config.proxy) {
    if (auto ok = check_proxy_address(config.proxy->address); !ok) return ok.error();
  }
  return HttpClient(std::move(config));
}

}  // namespace orbinet::net
