// Release versions in order: dot-separated numbers, then an optional pre-release label.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbinet::parser {

// "1.10.0", "2.4", "2.4.0-beta.2", "2.4.0+build.7". Numbers compare as numbers (1.10.0 is newer
// than 1.9.2) and missing ones count as 0 (2.4 is 2.4.0); a release sorts after its pre-releases,
// whose labels compare part by part, numbers below words; what follows "+" is not compared.
class Version {
 public:
  static std::optional<Version> parse(std::string_view text);

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  std::vector<std::uint64_t> numbers_;
  std::vector<std::string> label_;  // the pre-release label's parts; empty for a release
};

}  // namespace orbinet::parser
