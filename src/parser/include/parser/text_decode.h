// Turning a response body into UTF-8 text by its byte-order mark or its declared charset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbinet::parser {

// A leading byte-order mark (UTF-8, UTF-16LE/BE) wins and is dropped; otherwise the charset
// parameter of `content_type` (UTF-8, UTF-16LE/BE, windows-1252 and their usual labels) decides;
// anything else is read as UTF-8. Undecodable bytes become U+FFFD.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace orbinet::parser
