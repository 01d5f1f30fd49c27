#pragma once

#include <string>
#include <string_view>

namespace orbinet::shell {

// `text` as a double-quoted script string literal that can neither end early nor end the
// surrounding <script>: JSON escaping plus U+2028, U+2029 and "</". Invalid UTF-8 becomes U+FFFD.
std::string js_string_literal(std::string_view text);

}  // namespace orbinet::shell
