#include "core/text.h"

#include <gtest/gtest.h>

namespace orbinet {
namespace {

TEST(Utf8, WellFormedOnlyAndOneReplacementPerIllFormedSequence) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  for (const auto& c : std::vector<Case>{
           {"plain ascii", true, "plain ascii"},
           {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
           {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
           {"\xC0\x80", false, r + r},                      // overlong NUL
           {"\xE0\x80\xAF", false, r + r + r},              // overlong "/"
           {"\xED\xA0\x80", false, r + r + r},              // surrogate
           {"\xF4\x90\x80\x80", false, r + r + r + r},      // above U+10FFFF
           {"\xF5\x80", false, r + r},
           {"a\xE2\x82", false, "a" + r},  // cut short: one replacement
           {"\x80x", false, r + "x"},
       }) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.in;
  }
}

}  // namespace
}  // namespace orbinet
