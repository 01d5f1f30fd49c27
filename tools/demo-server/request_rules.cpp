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
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

}  // namespace

Target resolve_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return {kBadRequest, {}};
  target = target.substr(0, target.find_first_of("?#"));
  const auto decoded = percent_decode(target);
  if (!decoded) return {kBadRequest, {}};
  std::string relative;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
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
  if (head.empty()) {
    const auto suffix = parse_count(tail);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {RangeKind::unsatisfiable};
    return {RangeKind::partial, size - std::min(*suffix, size), size - 1};
  }
  const auto first = parse_count(head);
  if (!first) return {};
  auto last = std::numeric_limits<std::uint64_t>::max();
  if (!tail.empty()) {
    const auto parsed = parse_count(tail);
    if (!parsed || *parsed < *first) return {};
    last = *parsed;
  }
  if (*first >= size) return {RangeKind::unsatisfiable};
  return {RangeKind::partial, *first, std::min(last, size - 1)};
}

std::string_view content_type(std::string_view relative) {
  const auto dot = relative.rfind('.');
  const auto extension = dot == std::string_view::npos ? std::string_view{} : relative.substr(dot);
  if (iequals(extension, ".yml") || iequals(extension, ".yaml")) return "text/yaml; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace orbinet::demo
