// Addresses as a browser sends them.
#pragma once

#include <string>
#include <string_view>

namespace orbinet::net {

// `url` with the characters a browser percent-encodes in a path or query (spaces, controls,
// quotes, angle brackets, non-ASCII bytes, ...) encoded; scheme, host, existing escapes and
// everything already valid are left as they are.
std::string browser_encoded(std::string_view url);

}  // namespace orbinet::net
