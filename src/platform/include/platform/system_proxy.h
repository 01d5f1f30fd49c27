// The proxies the operating system's settings give for an address: the desktop's settings on
// Linux (manual, or automatic with a proxy auto-configuration file), the system configuration
// on macOS.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orbinet::platform {

struct SystemProxyAnswer {
  // In the order to try: "direct://" or an address such as "http://proxy:3128".
  std::vector<std::string> proxies;
  // Where they came from, for messages: "the desktop's proxy settings".
  std::string source;
  // The proxy auto-configuration file the settings name, when they name one.
  std::optional<std::string> pac_url;
};

// Blocking: a proxy auto-configuration file may be fetched and run (out of this process).
Result<SystemProxyAnswer> system_proxies(const std::string& url);

// macOS's proxy settings (the system configuration's proxy dictionary, its values as text and
// ExceptionsList joined by commas) for an address. Pure logic, built on every system so that it
// is tested where the tests run; evaluating a proxy auto-configuration file is the caller's.
SystemProxyAnswer macos_proxies(const std::map<std::string, std::string>& settings,
                                std::string_view scheme, std::string_view host);

}  // namespace orbinet::platform
