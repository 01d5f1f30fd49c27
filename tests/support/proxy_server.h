// A forward HTTP proxy on 127.0.0.1 for tests: plain requests in absolute form and CONNECT
// tunnels, with a record of what passed through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace orbinet::testing {

struct ProxiedRequest {
  std::string method;  // "GET", "CONNECT", ...
  std::string target;  // absolute URL, or host:port for CONNECT
  HeaderList headers;
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class ProxyServer {
 public:
  ProxyServer();
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "127.0.0.1:<port>" (no scheme).
  [[nodiscard]] std::string address() const;
  [[nodiscard]] std::vector<ProxiedRequest> requests() const;
  // From now on a request without this Proxy-Authorization value is answered 407 with a Basic
  // challenge (and recorded all the same); empty: none is asked for.
  void require_authorization(std::string value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orbinet::testing
