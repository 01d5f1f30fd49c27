#pragma once

#include <string_view>

namespace orbinet {

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view s);

}  // namespace orbinet
