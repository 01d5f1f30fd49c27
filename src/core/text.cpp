/*
 * Checks, repairs, escapes and shortens text, with small helpers for case and blanks. Validation,
 * repair and escaping walk the input through decode_at, whose length is at least 1, so their loops
 * always advance. They differ at an ill-formed sequence: validation stops, repair writes one
 * replacement character, and escaping shows each byte in hex.
 */
#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace orbinet {
namespace {

struct Decoded {
  std::optional<std::uint32_t> code_point;  // nothing for an ill-formed sequence
  std::size_t length = 1;                   // bytes used; an ill-formed one is replaced as one
};

// The well-formed UTF-8 sequence at `s[i]` (no overlong forms, surrogates or code points above
// U+10FFFF), or the ill-formed one there: its lead byte and as many continuation bytes as still
// fit a valid sequence.
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = 0;
  std::uint32_t cp = 0;
  // Bounds for the next continuation byte; only the second byte of a sequence can have narrower
  // ones.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1FU;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0FU;
    // E0 followed by less than A0 would be overlong; ED followed by more than 9F would be a
    // surrogate.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07U;
    // F0 followed by less than 90 would be overlong; F4 followed by more than 8F would exceed
    // U+10FFFF.
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const auto c = static_cast<std::uint8_t>(s[i + k]);
    if (c < lo || c > hi) break;
    lo = 0x80;
    hi = 0xBF;
    // For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (c & 0x3FU);
  }
  // For E2 82 41, k stops at 2: the first two bytes form one ill-formed sequence and 41 is decoded
  // next on its own.
  if (k != len) return {std::nullopt, k};
  return {cp, len};
}

}  // namespace

// Does not check cp: a surrogate would come out as ill-formed bytes, so callers must pass a valid
// code point.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_at(s, i);
    if (!d.code_point) return false;
    i += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view in) {
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto d = decode_at(in, i);
    append_utf8(out, d.code_point.value_or(kReplacementCharacter));
    i += d.length;
  }
  return out;
}

std::string printable(std::string_view in) {
  // Fast path: most text has nothing to escape.
  const bool plain = std::all_of(in.begin(), in.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c < 0x7F) || c == '\t';
  });
  if (plain) return std::string(in);
  std::string out;
  out.reserve(in.size() + 16);
  for (std::size_t i = 0; i < in.size();) {
    const auto d = decode_at(in, i);
    if (!d.code_point) {
      for (std::size_t k = 0; k < d.length; ++k)
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(in[i + k]));
    } else if (const std::uint32_t cp = *d.code_point;
               (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp < 0xA0)) {
      out += cp == '\n'   ? std::string("\\n")
             : cp == '\r' ? std::string("\\r")
                          : fmt::format("\\u{{{:x}}}", cp);
    } else {
      out.append(in.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Passing both ends makes texts of different lengths unequal instead of reading past the shorter
  // one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = s.find_first_not_of(kBlank);
  // Text that is empty or all blanks ends here; substr would throw on npos.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

std::string clipped(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  // s[end] is the first byte dropped, in range because s is longer than limit. With "aé" and limit
  // 2, s[2] is a continuation byte, so end falls to 1 and "a" is kept.
  std::size_t end = limit;
  // Back to the first byte of a UTF-8 sequence, so the cut leaves no half character.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0U) == 0x80U)
    --end;
  // The ellipsis comes on top of limit, so the result can be three bytes longer than it.
  return std::string(s.substr(0, end)) + "\u2026";
}

}  // namespace orbinet
