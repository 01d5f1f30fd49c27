#include "parser/text_decode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "core/text.h"

namespace orbinet::parser {
namespace {

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kWindows1252 };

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

constexpr std::uint32_t kReplacement = 0xFFFD;

// Replaces each maximal ill-formed subsequence with one U+FFFD.
std::string from_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<std::uint8_t>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1FU;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0FU;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07U;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      append_utf8(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < in.size(); ++k) {
      const auto c = static_cast<std::uint8_t>(in[i + k]);
      if (c < lo || c > hi) break;
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (c & 0x3FU);
    }
    if (k == len) {
      append_utf8(out, cp);
    } else {
      append_utf8(out, kReplacement);
    }
    i += k;
  }
  return out;
}

std::string from_utf16(std::string_view in, bool little_endian) {
  std::string out;
  out.reserve(in.size());
  const auto unit = [&](std::size_t at) -> std::uint32_t {
    const auto a = static_cast<std::uint8_t>(in[at]);
    const auto b = static_cast<std::uint8_t>(in[at + 1]);
    return little_endian ? (a | (b << 8U)) : ((a << 8U) | b);
  };
  std::size_t i = 0;
  while (i + 1 < in.size()) {
    const std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < in.size()) {
        const std::uint32_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10U) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < in.size()) append_utf8(out, kReplacement);  // a lone trailing byte
  return out;
}

std::string from_windows1252(std::string_view in) {
  static constexpr std::array<std::uint16_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(in.size());
  for (const char ch : in) {
    const auto b = static_cast<std::uint8_t>(ch);
    append_utf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80U] : b);
  }
  return out;
}

std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    const std::size_t next = content_type.find(';', pos + 1);
    const auto param = trim(content_type.substr(
        pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
    const auto eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(param.substr(0, eq))) == "charset") {
      auto value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return ascii_lower(trim(value));
    }
    pos = next;
  }
  return std::nullopt;
}

Encoding by_label(const std::optional<std::string>& label) {
  static constexpr std::array<std::string_view, 4> kUtf16Le = {"utf-16le", "utf-16", "ucs-2",
                                                               "unicode"};
  static constexpr std::array<std::string_view, 2> kUtf16Be = {"utf-16be", "unicodefffe"};
  static constexpr std::array<std::string_view, 12> kWindows1252 = {
      "windows-1252", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1",
      "us-ascii",     "ascii",      "cp1252",    "x-cp1252",   "cp819",  "iso-ir-100"};
  if (!label) return Encoding::kUtf8;
  const auto in = [&](const auto& list) {
    return std::find(list.begin(), list.end(), *label) != list.end();
  };
  if (in(kUtf16Le)) return Encoding::kUtf16Le;
  if (in(kUtf16Be)) return Encoding::kUtf16Be;
  if (in(kWindows1252)) return Encoding::kWindows1252;
  return Encoding::kUtf8;
}

}  // namespace

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return from_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return from_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return from_utf16(bytes.substr(2), false);
  switch (by_label(content_type ? charset_of(*content_type) : std::nullopt)) {
    case Encoding::kUtf16Le:
      return from_utf16(bytes, true);
    case Encoding::kUtf16Be:
      return from_utf16(bytes, false);
    case Encoding::kWindows1252:
      return from_windows1252(bytes);
    case Encoding::kUtf8:
      break;
  }
  return from_utf8(bytes);
}

}  // namespace orbinet::parser
