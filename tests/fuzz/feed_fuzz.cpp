// libFuzzer harness: any bytes, served with any of the charsets a server might declare, must
// give a feed or a clean error, never a crash or a hang.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "parser/feed_yaml.h"
#include "parser/text_decode.h"
#include "parser/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::optional<std::string_view>, 5> kContentTypes = {
      std::nullopt, "text/yaml; charset=utf-8", "text/yaml; charset=utf-16le",
      "text/yaml; charset=utf-16be", "text/yaml; charset=windows-1252"};
  if (size == 0) return 0;
  const auto& content_type = kContentTypes[data[0] % kContentTypes.size()];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto config =
      orbinet::parser::decode_config(orbinet::parser::decode_body(body, content_type));
  if (config) {
    for (const auto& component : config->componments) {
      (void)orbinet::parser::convert_to_absolute_url("https://feed.test/a/b/latest-mac.yml",
                                                     component.url);
    }
  }
  return 0;
}
