// The system configuration's proxy dictionary, flattened to text for macos_proxies.
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include "platform/system_proxy.h"

namespace orbinet::platform {
namespace {

// Strings, numbers and arrays become text; null and other types become an empty string, as does a
// string that does not fit the buffer as UTF-8. Array elements pass through this function again,
// so an array of "a" and 8 gives "a,8".
std::string text_of(CFTypeRef value) {
  if (value == nullptr) return {};
  if (CFGetTypeID(value) == CFStringGetTypeID()) {
    char buffer[1024];
    if (CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer,
                           kCFStringEncodingUTF8)) {
      return buffer;
    }
    return {};
  }
  if (CFGetTypeID(value) == CFNumberGetTypeID()) {
    long long number = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &number);
    return std::to_string(number);
  }
  if (CFGetTypeID(value) == CFArrayGetTypeID()) {
    std::string joined;
    const auto array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
      if (i > 0) joined += ',';
      joined += text_of(CFArrayGetValueAtIndex(array, i));
    }
    return joined;
  }
  return {};
}

}  // namespace

Result<SystemProxyAnswer> system_proxies(const std::string& url) {
  std::map<std::string, std::string> settings;
  // The Copy in the name means the caller owns the dictionary and must release it. Its keys and
  // values are only borrowed, so they are turned into text before CFRelease. A null result leaves
  // the settings empty.
  if (CFDictionaryRef dict = SCDynamicStoreCopyProxies(nullptr)) {
    const CFIndex count = CFDictionaryGetCount(dict);
    std::vector<const void*> keys(count);
    std::vector<const void*> values(count);
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i)
      settings[text_of(keys[i])] = text_of(values[i]);
    CFRelease(dict);
  }
  const auto scheme_end = url.find("://");
  const auto scheme = url.substr(0, scheme_end);
  auto host = url.substr(scheme_end == std::string::npos ? 0 : scheme_end + 3);
  host = host.substr(0, host.find_first_of(":/?#"));
  return macos_proxies(settings, scheme, host);
}

}  // namespace orbinet::platform
