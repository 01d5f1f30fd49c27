/*
 * Turns a body's raw bytes into UTF-8 text. decode_body looks for a byte order mark first, and
 * only without one does it use the label that charset_of finds in the content type. UTF-16 goes
 * through from_utf16; labels other than those of UTF-8 and UTF-16 pass through converter_name to
 * the system's converter. With no label, or one the converter turns down, the bytes go to
 * lossy_utf8.
 */
#include "parser/text_decode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "core/text.h"
#include "platform/charset.h"

namespace orbinet::parser {
namespace {

std::string from_utf16(std::string_view in, bool little_endian) {
  std::string out;
  out.reserve(in.size());
  const auto unit = [&](std::size_t at) -> std::uint32_t {
    // The casts keep a byte of 0x80 or more from being sign-extended into the upper bits. `at + 1`
    // must lie inside the input, which both callers check first.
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
          // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10U) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      // Only the high surrogate has been consumed, so the unit after it is decoded afresh: D83D
      // 0041 gives U+FFFD and then "A".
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

// The first charset parameter wins: `text/html; Charset="UTF-8"` gives `utf-8`.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    const std::size_t next = content_type.find(';', pos + 1);
    const auto param = trim(content_type.substr(
        pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
    const auto eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(param.substr(0, eq))) == "charset") {
      auto value = trim(param.substr(eq + 1));
      // A lone quote is its own front and back; the size check keeps it from passing as a pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return ascii_lower(trim(value));
    }
    pos = next;
  }
  return std::nullopt;
}

// Labels that name the Latin-1 family are read as windows-1252, as browsers do; the rest go to
// the system's converter under their own name.
std::string converter_name(const std::string& label) {
  // Matched as exact text, so the label must already be in lower case, as charset_of returns it.
  static constexpr std::array<std::string_view, 10> kWindows1252 = {
      "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1",
      "us-ascii",   "ascii",     "x-cp1252",   "cp819",  "iso-ir-100"};
  if (std::find(kWindows1252.begin(), kWindows1252.end(), label) != kWindows1252.end()) {
    return "WINDOWS-1252";
  }
  return label;
}

}  // namespace

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return from_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return from_utf16(bytes.substr(2), false);
  const auto label = content_type ? charset_of(*content_type) : std::nullopt;
  if (!label || *label == "utf-8" || *label == "utf8" || *label == "unicode-1-1-utf-8") {
    return lossy_utf8(bytes);
  }
  // UTF-16 is read here, pair by pair, so a lone surrogate costs one character, not the rest.
  if (*label == "utf-16le" || *label == "utf-16" || *label == "ucs-2" || *label == "unicode") {
    return from_utf16(bytes, true);
  }
  if (*label == "utf-16be" || *label == "unicodefffe") return from_utf16(bytes, false);
  if (auto converted = platform::to_utf8(bytes, converter_name(*label))) return *converted;
  return lossy_utf8(bytes);
}

}  // namespace orbinet::parser
