// macOS's proxy dictionary read as a browser on macOS reads it. Pure logic: the system
// configuration call that fills the dictionary belongs to the macOS port.
#include <algorithm>

#include "core/text.h"
#include "platform/system_proxy.h"

namespace orbinet::platform {
namespace {

constexpr std::string_view kSource = "the system's proxy settings";

std::string value(const std::map<std::string, std::string>& settings, const std::string& key) {
  const auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

bool enabled(const std::map<std::string, std::string>& settings, const std::string& key) {
  return value(settings, key) == "1";
}

// An entry of ExceptionsList: a host name, or a domain written "*.example.com" or
// ".example.com", which also covers example.com itself.
bool excepted(std::string_view host, std::string_view entry) {
  entry = trim(entry);
  if (entry.empty()) return false;
  if (entry.starts_with("*.")) entry.remove_prefix(1);
  if (entry.starts_with('.')) {
    const auto domain = entry.substr(1);
    if (ascii_iequals(host, domain)) return true;
    return host.size() > entry.size() &&
           ascii_iequals(host.substr(host.size() - entry.size()), entry);
  }
  return ascii_iequals(host, entry);
}

bool is_excepted(const std::map<std::string, std::string>& settings, std::string_view host) {
  if (enabled(settings, "ExcludeSimpleHostnames") && host.find('.') == std::string_view::npos &&
      host.find(':') == std::string_view::npos) {
    return true;
  }
  const std::string list = value(settings, "ExceptionsList");
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (excepted(host, rest.substr(0, comma))) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::string> proxy(const std::map<std::string, std::string>& settings,
                                 const std::string& kind, std::string_view scheme) {
  if (!enabled(settings, kind + "Enable")) return std::nullopt;
  const auto host = value(settings, kind + "Proxy");
  if (host.empty()) return std::nullopt;
  const auto port = value(settings, kind + "Port");
  return std::string(scheme) + "://" + host + (port.empty() ? "" : ":" + port);
}

}  // namespace

SystemProxyAnswer macos_proxies(const std::map<std::string, std::string>& settings,
                                std::string_view scheme, std::string_view host) {
  SystemProxyAnswer answer{.proxies = {}, .source = std::string(kSource), .pac_url = {}};
  if (is_excepted(settings, host)) {
    answer.proxies.emplace_back("direct://");
    return answer;
  }
  if (enabled(settings, "ProxyAutoConfigEnable")) {
    if (auto pac = value(settings, "ProxyAutoConfigURLString"); !pac.empty()) {
      answer.pac_url = std::move(pac);
      return answer;
    }
  }
  // An HTTPS address goes through the secure-web proxy, itself reached as plain HTTP (CONNECT).
  const bool https = ascii_iequals(scheme, "https");
  if (auto p = proxy(settings, https ? "HTTPS" : "HTTP", "http")) answer.proxies.push_back(*p);
  if (auto p = proxy(settings, "SOCKS", "socks5")) answer.proxies.push_back(*p);
  answer.proxies.emplace_back("direct://");
  return answer;
}

}  // namespace orbinet::platform
