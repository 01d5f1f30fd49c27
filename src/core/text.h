#pragma once

#include <string>
#include <string_view>

namespace orbinet {

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// ASCII-only helpers for protocol text (header names, parameters, URL schemes).
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
// Without leading and trailing spaces, tabs and line breaks.
std::string_view trim(std::string_view s);

}  // namespace orbinet
