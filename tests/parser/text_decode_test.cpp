#include "parser/text_decode.h"

#include <gtest/gtest.h>

namespace orbinet::parser {
namespace {

TEST(TextDecode, ByteOrderMarkThenCharsetThenUtf8) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::optional<std::string> content_type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a: é", std::nullopt, "a: é"},
      {"\xEF\xBB\xBFv: 1", "text/yaml; charset=utf-16le", "v: 1"},  // the mark wins
      {"\xFF\xFEv\0:\0"s, std::nullopt, "v:"},
      {"\xFE\xFF\0v\0:"s, "text/plain; charset=utf-8", "v:"},
      {"v\0:\0 \0\xE9\0"s, "application/x-yaml; charset=UTF-16LE", "v: é"},
      {"\0v\0:"s, "text/yaml;charset=\"utf-16be\"", "v:"},
      {"\x80 \xE9", "text/yaml; Charset=windows-1252", "€ é"},
      {"\x80 x", "text/yaml; charset=klingon", "\xEF\xBF\xBD x"},
      // Any character set the system's converter knows; an unreadable byte costs one U+FFFD.
      {"\xF7\xC5\xD2\xD3\xC9\xD1", "text/yaml; charset=koi8-r", "Версия"},
      {"\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93", "text/yaml; charset=Shift_JIS", "バージョン"},
      {"\xB0\xE6 \xFF\xFF x", "text/yaml; charset=gb2312", "版 \xEF\xBF\xBD\xEF\xBF\xBD x"},
      {"\xB1 \xE8", "text/yaml; charset=iso-8859-2", "ą č"},
      {"\x80", "text/yaml; charset=//translit", "\xEF\xBF\xBD"},
      {"a\xC3(b\xF0\x9F\x98", std::nullopt, "a\xEF\xBF\xBD(b\xEF\xBF\xBD"},
      {"\x3D\xD8x\0y"s, "text/yaml; charset=utf-16le", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, std::nullopt, "😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text) << c.content_type.value_or("-");
  }
}

}  // namespace
}  // namespace orbinet::parser
