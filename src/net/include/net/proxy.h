// Which way each request goes: through the proxy given for the run, the environment's, or the
// one the system's settings name for its address, asked once per address for the run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "net/http_client.h"
#include "runtime/async_mutex.h"

namespace orbinet::net {

// One way to reach an address.
struct Route {
  // A proxy address as curl takes it; empty: direct; nothing: curl's own defaults (the proxy
  // environment variables, which the client factory has already read).
  std::optional<std::string> proxy;
  // Where the setting came from, in words for a message: "the desktop's proxy settings".
  std::string source;

  [[nodiscard]] bool through_proxy() const { return proxy && !proxy->empty(); }
};

// The system's answer for one address: the proxies to try in order, each "direct://" or an
// address such as "http://proxy:3128", and where they came from.
struct SystemProxies {
  std::vector<std::string> proxies;
  std::string source;
  // The proxy auto-configuration file the settings name: it must be had, or the system would
  // quietly go direct.
  std::optional<std::string> pac_url;
};

// Asks the system's settings (blocking; run on the blocking pool). Fails when the settings name
// a proxy auto-configuration file that cannot be had.
using SystemProxyLookup = std::function<Result<SystemProxies>(const std::string& url)>;

struct ProxyCredentials {
  std::string user;
  std::string password;
};

// What the run knows besides the environment, set once before the first request.
struct ProxySettings {
  std::optional<std::string> address;           // --proxy: every request of the run, both schemes
  std::optional<ProxyCredentials> credentials;  // --proxy-user: for whichever proxy is used
  SystemProxyLookup system;                     // none: requests without a rule go direct
};

inline constexpr std::string_view kCommandLineSource = "the --proxy option";

// Whether a proxy variable of the environment is set (then the system's settings are not asked).
bool environment_names_a_proxy();

class ProxyRoutes {
 public:
  void configure(ProxySettings settings);
  [[nodiscard]] std::optional<ProxyCredentials> credentials() const;

  // The routes for `url`, in the order to try. The system is asked on the blocking pool, once
  // per scheme, host and port.
  boost::asio::awaitable<Result<std::vector<Route>>> routes(const ClientConfig& config,
                                                            const std::string& url);
  // `proxy` could not be reached: later requests of the run try it after the others.
  void unreachable(const std::string& proxy);

 private:
  [[nodiscard]] std::vector<Route> ordered(const SystemProxies& answer) const;
  // Fetches the auto-configuration file once for the run.
  boost::asio::awaitable<Result<void>> check_pac_file(const SystemProxies& answer,
                                                      const ClientConfig& config);

  mutable std::mutex mutex_;
  ProxySettings settings_;
  std::map<std::string, SystemProxies> answers_;  // by scheme://host:port
  // Held while the system is asked about an origin, so that it is asked once.
  std::map<std::string, std::shared_ptr<runtime::AsyncMutex>> asking_;
  std::map<std::string, std::optional<Error>> pac_files_;  // checked, and what was wrong
  std::set<std::string> unreachable_;
};

// The request's proxy could not be connected to: the next route may be tried.
bool proxy_unreachable(const Route& route, long curl_code, long connect_code);

// The failure of a request that went along `route`, told as the proxy's when it was the proxy's
// (unreachable, asking for credentials, refusing the tunnel), naming it and its setting's source.
Error explain_failure(const Route& route, const Error& failure, long curl_code, long connect_code);
// A 407 answer to a request through a proxy: the credentials were missing or refused.
Error credentials_refused(const Route& route);

}  // namespace orbinet::net
