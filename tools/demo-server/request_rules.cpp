/*
 * Turns raw request text into the decisions the server acts on: a path below the root, a byte
 * range, a content type, a rate, a query value or the parts of an uploaded form. The functions
 * share no state, so connections on several threads may call them in any order. Small helpers
 * carry the common work: parse_count reads numbers for ranges and rates, percent_decode serves
 * paths and query values, and iequals and trim absorb the looseness that headers allow. Bad input
 * comes back as an empty optional, an error status or a whole-file choice.
 */
#include "request_rules.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace orbinet::demo {
namespace {

constexpr unsigned kBadRequest = 400;
constexpr unsigned kNotFound = 404;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%252e" becomes "%2e" and not a dot. An escape cut off by the end
// of the text, or one with a non-hex digit, refuses the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // A NUL, raw or written as %00, would cut the path short in the C calls that open it.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Digits only; a value too large for 64 bits saturates, which reads as "beyond any file".
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The division tests for overflow before the multiplication can happen. Once at kMax the value
    // stays there, and the loop goes on only to refuse a later non-digit.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// The value of parameter `name` in a header value such as `form-data; name="a"; filename="b"`.
std::optional<std::string> header_param(std::string_view value, std::string_view name) {
  while (!value.empty()) {
    const auto semicolon = value.find(';');
    const auto item = trim(value.substr(0, semicolon));
    value = semicolon == std::string_view::npos ? std::string_view{} : value.substr(semicolon + 1);
    const auto equals = item.find('=');
    // An item without "=", such as the leading form-data, is passed over; the first parameter with
    // a matching name wins.
    if (equals == std::string_view::npos || !iequals(trim(item.substr(0, equals)), name)) continue;
    auto text = trim(item.substr(equals + 1));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
  }
  return std::nullopt;
}

}  // namespace

Target resolve_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return {kBadRequest, {}};
  // The query goes before decoding, so an escaped question mark (%3F) stays part of the file name.
  target = target.substr(0, target.find_first_of("?#"));
  const auto decoded = percent_decode(target);
  if (!decoded) return {kBadRequest, {}};
  std::string relative;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Leading, doubled and trailing slashes leave empty segments, which are dropped: "//a//b/"
    // becomes "a/b", and "/" becomes an empty path.
    if (segment.empty()) continue;
    if (segment.front() == '.') return {kNotFound, {}};
    if (!relative.empty()) relative.push_back('/');
    relative.append(segment);
  }
  return {0, std::move(relative)};
}

RangeChoice select_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !iequals(header.substr(0, kUnit.size()), kUnit)) return {};
  const auto spec = trim(header.substr(kUnit.size()));
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {};
  const auto head = trim(spec.substr(0, dash));
  const auto tail = trim(spec.substr(dash + 1));
  // "bytes=-500" asks for the last 500 bytes: 500 to 999 of a 1000-byte file, and 0 to 199 of a
  // 200-byte one, because the suffix is cut to the size.
  if (head.empty()) {
    const auto suffix = parse_count(tail);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {RangeKind::unsatisfiable};
    return {RangeKind::partial, size - std::min(*suffix, size), size - 1};
  }
  const auto first = parse_count(head);
  if (!first) return {};
  // An open end such as "bytes=100-" keeps this maximum until the final min cuts it to the last
  // byte.
  auto last = std::numeric_limits<std::uint64_t>::max();
  if (!tail.empty()) {
    const auto parsed = parse_count(tail);
    // A backwards range such as "9-5" counts as bad syntax and selects the whole file, unlike a
    // start beyond the end.
    if (!parsed || *parsed < *first) return {};
    last = *parsed;
  }
  // An empty file always stops here, so size - 1 below cannot wrap around.
  if (*first >= size) return {RangeKind::unsatisfiable};
  return {RangeKind::partial, *first, std::min(last, size - 1)};
}

// The server also goes by this answer when it decides which files the rate cap applies to.
std::string_view content_type(std::string_view relative) {
  const auto dot = relative.rfind('.');
  const auto extension = dot == std::string_view::npos ? std::string_view{} : relative.substr(dot);
  if (iequals(extension, ".yml") || iequals(extension, ".yaml")) return "text/yaml; charset=utf-8";
  return "application/octet-stream";
}

std::optional<std::uint64_t> parse_rate(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (lower(text.back())) {
      case 'k':
        unit = std::uint64_t{1} << 10;
        break;
      case 'm':
        unit = std::uint64_t{1} << 20;
        break;
      case 'g':
        unit = std::uint64_t{1} << 30;
        break;
      default:
        break;
    }
  }
  if (unit != 1) text.remove_suffix(1);
  const auto count = parse_count(text);
  // Dividing the maximum by the unit finds an overflow before the product is formed. "2k" gives
  // 2048, while "k" alone has no digits left and is refused.
  if (!count || *count == 0 || *count > std::numeric_limits<std::uint64_t>::max() / unit) {
    return std::nullopt;
  }
  return *count * unit;
}

std::optional<std::string> fallback_relative(std::string_view relative) {
  constexpr std::string_view kPrefix = "config/mac/";
  if (!relative.starts_with(kPrefix)) return std::nullopt;
  relative.remove_prefix(kPrefix.size());
  // BUSINESS, PRODUCT and BRAND, then the file.
  for (int i = 0; i < 3; ++i) {
    // Each turn drops one name with its slash, so config/mac/a/b/c/x/feed.yml ends as x/feed.yml.
    // Fewer than three names give nothing.
    const auto slash = relative.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    relative.remove_prefix(slash + 1);
  }
  if (relative.empty()) return std::nullopt;
  return std::string(relative);
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  auto query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto equals = item.find('=');
    if (item.substr(0, equals) != name) continue;
    // A bare name is present with an empty value, which callers can tell from a missing parameter.
    if (equals == std::string_view::npos) return std::string();
    std::string value(item.substr(equals + 1));
    // Plus signs become spaces before the escapes are decoded, so %2B still yields a real plus.
    std::replace(value.begin(), value.end(), '+', ' ');
    return percent_decode(value);
  }
  return std::nullopt;
}

std::optional<std::vector<FormPart>> parse_form(std::string_view content_type,
                                                std::string_view body) {
  const auto semicolon = content_type.find(';');
  if (!iequals(trim(content_type.substr(0, semicolon)), "multipart/form-data") ||
      semicolon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto boundary = header_param(content_type.substr(semicolon + 1), "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  const std::string separator = "\r\n" + delimiter;
  // The body has to open with the delimiter; text ahead of the first part is not accepted.
  if (!body.starts_with(delimiter)) return std::nullopt;
  std::size_t at = delimiter.size();
  std::vector<FormPart> parts;
  for (;;) {
    // At the top of each turn `at` is just past a delimiter. "--" ends the form, a line break
    // opens another part, and anything else refuses the body. `at` never passes the end of the
    // body, so substr returns a short text here and does not throw.
    if (body.substr(at, 2) == "--") return parts;
    if (body.substr(at, 2) != "\r\n") return std::nullopt;
    at += 2;
    std::string_view head;
    // A blank line straight after the delimiter means a part without headers.
    if (body.substr(at, 2) == "\r\n") {
      at += 2;
    } else {
      const auto head_end = body.find("\r\n\r\n", at);
      if (head_end == std::string_view::npos) return std::nullopt;
      head = body.substr(at, head_end - at);
      at = head_end + 4;
    }
    // The line break before a delimiter belongs to the delimiter, so the part's bytes are kept
    // exactly, without an extra "\r\n" at their end. A part with no closing delimiter refuses the
    // whole form.
    const auto next = body.find(separator, at);
    if (next == std::string_view::npos) return std::nullopt;
    FormPart part;
    part.body = std::string(body.substr(at, next - at));
    while (!head.empty()) {
      const auto end = head.find("\r\n");
      const auto line = head.substr(0, end);
      head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos ||
          !iequals(trim(line.substr(0, colon)), "content-disposition")) {
        continue;
      }
      const auto value = line.substr(colon + 1);
      part.name = header_param(value, "name").value_or("");
      part.filename = header_param(value, "filename").value_or("");
    }
    parts.push_back(std::move(part));
    at = next + separator.size();
  }
}

}  // namespace orbinet::demo
