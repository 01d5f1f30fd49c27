#include "parser/text_decode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "core/text.h"

namespace orbinet::parser {
namespace {

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kWindows1252 };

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
      append_utf8(out, kReplacementCharacter);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < in.size()) append_utf8(out, kReplacementCharacter);  // a lone trailing byte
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
  if (bytes.starts_with("\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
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
  return lossy_utf8(bytes);
}

}  // namespace orbinet::parser
