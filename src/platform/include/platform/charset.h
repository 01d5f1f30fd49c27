// Text in any character set the system can convert, as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbinet::platform {

// `bytes` in the character set named `label` as UTF-8, each byte the converter cannot read
// replaced by U+FFFD; nothing when the system knows no character set of that name.
std::optional<std::string> to_utf8(std::string_view bytes, const std::string& label);

}  // namespace orbinet::platform
