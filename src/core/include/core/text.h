#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orbinet {

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// `s` with each ill-formed UTF-8 sequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view s);
// Appends code point `cp` in UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);
inline constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// `s` safe to print on a terminal or a log line: control characters (line breaks and escape
// sequences above all, tab aside) written as \n, \r or \u{1b}, ill-formed UTF-8 bytes as \xff.
std::string printable(std::string_view s);

// At most `limit` bytes of `s`, cut at a character's start and ending in "…" when cut: text quoted
// from outside into a message or a log line stays a line.
inline constexpr std::size_t kQuoteLimit = 300;
std::string clipped(std::string_view s, std::size_t limit = kQuoteLimit);

// ASCII-only helpers for protocol text (header names, parameters, URL schemes).
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
// Without leading and trailing spaces, tabs and line breaks.
std::string_view trim(std::string_view s);

}  // namespace orbinet
