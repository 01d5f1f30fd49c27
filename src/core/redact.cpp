#include "core/redact.h"

#include <array>

#include "core/percent.h"
#include "core/text.h"

namespace orbinet {
namespace {

constexpr std::string_view kHidden = "***";
constexpr auto kNone = std::string_view::npos;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the part after "scheme://" starts; 0 for an address without a scheme.
std::size_t after_scheme(std::string_view address) {
  const auto end = address.find("://");
  if (end == kNone || end == 0 || !is_alpha(address[0])) return 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (!is_scheme_char(address[i])) return 0;
  }
  return end + 3;
}

// The index of the '@' that ends the user info, or kNone.
std::size_t user_info_end(std::string_view address, std::size_t start) {
  const auto rest = address.substr(start);
  const auto end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != kNone) return start + at;
  if (end == kNone) return kNone;
  // A colon outside an IPv6 literal's brackets: a port, or a password cut short.
  const auto colon = authority.find(':', authority.starts_with('[') ? authority.find(']') : 0);
  if (rest[end] == '/' && colon == kNone) return kNone;
  const auto at = rest.rfind('@');
  return at == kNone ? kNone : start + at;
}

bool is_secret_name(std::string_view name) {
  std::string decoded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && hex_digit_value(name[i + 1]) >= 0 &&
        hex_digit_value(name[i + 2]) >= 0) {
      decoded +=
          static_cast<char>(hex_digit_value(name[i + 1]) * 16 + hex_digit_value(name[i + 2]));
      i += 2;
    } else {
      decoded += name[i];
    }
  }
  decoded = ascii_lower(decoded);
  static constexpr std::array<std::string_view, 7> kEndings = {
      "sig", "signature", "token", "credential", "credentials", "secret", "password"};
  for (const auto ending : kEndings) {
    if (decoded.ends_with(ending)) return true;
  }
  return false;
}

// The query's parameters with the values of secret ones hidden.
void append_query(std::string& out, std::string_view query) {
  for (std::size_t start = 0;;) {
    const auto end = query.find('&', start);
    const auto pair = query.substr(start, end == kNone ? kNone : end - start);
    const auto eq = pair.find('=');
    if (eq != kNone && is_secret_name(pair.substr(0, eq))) {
      out += pair.substr(0, eq + 1);
      out += kHidden;
    } else {
      out += pair;
    }
    if (end == kNone) return;
    out += '&';
    start = end + 1;
  }
}

// A run of text that holds no address's end: addresses are cut at these.
bool ends_address(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// Right to left: an address in another's query is redacted before the one around it.
std::string redact_word(std::string_view word) {
  std::string out(word);
  auto mark = out.rfind("://");
  while (mark != kNone) {
    auto start = mark;
    while (start > 0 && is_scheme_char(out[start - 1]))
      --start;
    while (start < mark && !is_alpha(out[start]))
      ++start;
    if (start < mark)
      out = out.substr(0, start) + redact_address(std::string_view(out).substr(start));
    if (start == 0) break;
    mark = out.rfind("://", start - 1);
  }
  return out;
}

}  // namespace

std::string redact_address(std::string_view address) {
  const auto start = after_scheme(address);
  const auto at = user_info_end(address, start);
  std::string out(address.substr(0, start));
  std::size_t host = start;
  if (at != kNone) {
    out += kHidden;
    host = at;
  }
  const auto fragment = address.find('#', host);
  const auto query = address.find('?', host);
  if (query == kNone || query > fragment) {
    out += address.substr(host);
    return out;
  }
  out += address.substr(host, query + 1 - host);
  append_query(out, address.substr(query + 1, fragment == kNone ? kNone : fragment - query - 1));
  if (fragment != kNone) out += address.substr(fragment);
  return out;
}

bool has_user_info(std::string_view address) {
  return user_info_end(address, after_scheme(address)) != kNone;
}

std::string redact_addresses_in(std::string_view text) {
  if (text.find("://") == kNone) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (ends_address(text[i])) {
      out += text[i++];
      continue;
    }
    auto end = i;
    while (end < text.size() && !ends_address(text[end]))
      ++end;
    out += redact_word(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace orbinet
