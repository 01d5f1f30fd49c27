/*
 * Runs tables of byte strings through the UTF-8 check, the lossy conversion and the escaping for
 * display, and compares exact results. Inputs are mostly spelled as raw bytes, so that malformed
 * sequences reach the functions unchanged.
 */
#include "core/text.h"

#include <string>
#include <utility>
#include <vector>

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
  // 80 may not follow E0, so E0 80 AF fails at once and gives three replacements, while E2 82 is a
  // correct start cut short and gives one.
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

TEST(Printable, EscapesWhatCouldForgeALineOrDriveATerminal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text, tabs\tstay", "plain text, tabs\tstay"},
      {"a\nb\rc", "a\\nb\\rc"},
      {"\x1b[31mred\x1b[0m\x07", "\\u{1b}[31mred\\u{1b}[0m\\u{7}"},
      {"del\x7f c1\xC2\x9B", "del\\u{7f} c1\\u{9b}"},
      {"ünïcödé 😀", "ünïcödé 😀"},
      {"bad\xFF\xC3(", "bad\\xff\\xc3("},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(printable(in), out);
}

}  // namespace
}  // namespace orbinet
