/*
 * Parses version texts and puts them in order. Version::parse drops what follows "+", splits the
 * rest at the first "-" into dotted numbers and a dotted label, and rejects the text if one part
 * is malformed. The ordering compares the numbers first and the labels only when those are equal.
 */
#include "parser/version.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace orbinet::parser {
namespace {

// Gives at least one part and keeps empty ones: "1..2" yields "1", "" and "2". The callers rely on
// this to reject stray dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool is_label_part(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-';
  });
}

std::strong_ordering compare_label_part(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // Numbers compare by value: without leading zeros, the longer one is larger.
    const auto a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    // A part of zeros alone becomes empty and so ranks lowest. Working on text lets numbers of any
    // length compare without overflow.
    const auto b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (a_digits.size() != b_digits.size()) return a_digits.size() <=> b_digits.size();
    return a_digits.compare(b_digits) <=> 0;
  }
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  // Mixed parts compare as text, so "rc10" comes before "rc2", while "rc.2" comes before "rc.10".
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  text = text.substr(0, text.find('+'));
  const auto dash = text.find('-');
  Version v;
  for (const auto part : split(text.substr(0, dash), '.')) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Also rejects a number too large for 64 bits.
    if (!all_digits(part) || ec != std::errc() || end != part.data() + part.size()) {
      return std::nullopt;
    }
    v.numbers_.push_back(n);
  }
  if (dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      if (!is_label_part(part)) return std::nullopt;
      v.label_.emplace_back(part);
    }
  }
  // Makes 1.2.0 and 1.2 the same; one number is kept, so 0.0 becomes 0.
  while (v.numbers_.size() > 1 && v.numbers_.back() == 0)
    v.numbers_.pop_back();
  return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (const auto c = a.numbers_ <=> b.numbers_; c != 0) return c;
  // A version without a label is the finished release: 1.0-rc comes before 1.0.
  if (a.label_.empty() != b.label_.empty()) {
    return a.label_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const auto n = std::min(a.label_.size(), b.label_.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto c = compare_label_part(a.label_[i], b.label_[i]); c != 0) return c;
  }
  // With equal leading parts the longer label is newer: rc comes before rc.1.
  return a.label_.size() <=> b.label_.size();
}

}  // namespace orbinet::parser
