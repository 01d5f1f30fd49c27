// libFuzzer harness: the product configuration is compiled in, but its readers must still give a
// value or a clean refusal for any text, never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/product_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orbinet::app::product_app_info(text);
  // What is written as app-extra-info.json must read back as JSON.
  if (const auto extra = orbinet::app::product_extra_info(text)) {
    if (nlohmann::json::parse(*extra, nullptr, false).is_discarded()) std::abort();
  }
  const auto config = nlohmann::json::parse(text, nullptr, false);
  for (const std::string_view key :
       {"name", "appId", "feedURL", "trace", "constructor", "__proto__", "mac", ""}) {
    (void)orbinet::app::product_value(config, key);
  }
  return 0;
}
