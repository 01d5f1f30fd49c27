/*
 * Checks js_string_literal against a table of inputs and exact outputs, among them quotes, line
 * separators, a closing script tag and a byte that is not valid UTF-8, which must come out as
 * U+FFFD.
 */
#include "shell/script.h"

#include <gtest/gtest.h>

namespace orbinet::shell {
namespace {

TEST(JsStringLiteral, NothingCanEndTheLiteralOrTheScript) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://t.test/a?b=1", R"("https://t.test/a?b=1")"},
      {"it's", R"("it's")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\r", R"("line\nbreak\r")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"</script><script>alert(1)</script>", R"("<\/script><script>alert(1)<\/script>")"},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(js_string_literal(in), out);
}

}  // namespace
}  // namespace orbinet::shell
