/*
 * Percent-encodes what follows a URL's authority in one pass, with a slightly different set of
 * characters for path, query and fragment.
 */
#include "net/address.h"

#include <fmt/format.h>

namespace orbinet::net {
namespace {

bool encoded_everywhere(unsigned char c) {
  // '%' is in none of the sets, so "%20" in the input stays as it is and isn't encoded twice.
  return c <= 0x20 || c == '"' || c == '<' || c == '>' || c >= 0x7F;
}

bool encoded_in_path(unsigned char c) {
  return encoded_everywhere(c) || c == '`' || c == '{' || c == '}';
}

bool encoded_in_query(unsigned char c) {
  return encoded_everywhere(c) || c == '\'';
}

bool encoded_in_fragment(unsigned char c) {
  return encoded_everywhere(c) || c == '`';
}

}  // namespace

std::string browser_encoded(std::string_view url) {
  // The authority (user, host, port) is left alone: hosts follow other rules.
  std::size_t start = 0;
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    start = url.find_first_of("/?#", scheme_end + 3);
    if (start == std::string_view::npos) return std::string(url);
  }
  std::string out(url.substr(0, start));
  out.reserve(url.size() + url.size() / 4);
  enum class In { kPath, kQuery, kFragment } in = In::kPath;
  for (const char ch : url.substr(start)) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests.
    const auto c = static_cast<unsigned char>(ch);
    if (in == In::kPath && c == '?') {
      in = In::kQuery;
    } else if (in != In::kFragment && c == '#') {
      in = In::kFragment;
    } else if ((in == In::kPath && encoded_in_path(c)) ||
               (in == In::kQuery && encoded_in_query(c)) ||
               (in == In::kFragment && encoded_in_fragment(c))) {
      // Encoding goes byte by byte, so a two-byte UTF-8 letter gives two escapes: é becomes
      // %C3%A9.
      out += fmt::format("%{:02X}", c);
      continue;
    }
    out += ch;
  }
  return out;
}

}  // namespace orbinet::net
