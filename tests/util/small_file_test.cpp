/*
 * Checks read_small_file against real files in a temporary directory: content comes back whole or
 * not at all, depending on the size limit, the link policy and whether the path is a readable
 * file.
 */
#include "util/small_file.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped.h"

namespace orbinet::util {
namespace {

using testing::TempDir;

// The stream is a temporary, so it is flushed and closed before the function returns and the
// reader sees the full text.
void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Sizes around the limit and around the blocks the file is read in.
TEST(SmallFile, ReadWholeUpToTheLimitAndNoFurther) {
  const TempDir dir;
  const auto file = dir.path() / "f";
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool read;
  };
  // The limit is inclusive: 10 bytes pass a limit of 10, while 11 give no value instead of a
  // shortened text.
  for (const auto& c :
       {Case{0, 10, true}, Case{10, 10, true}, Case{11, 10, false}, Case{16384, 16384, true},
        Case{16385, 16384, false}, Case{40000, 50000, true}, Case{50001, 50000, false}}) {
    std::string text(c.size, 'x');
    // 26 does not divide 16384 (the remainder is 4), so the text after that many bytes starts at
    // 'e', and a repeated or misplaced block would show.
    for (std::size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char>('a' + i % 26);
    write(file, text);
    const auto got = read_small_file(file, c.limit, Links::kFollow);
    EXPECT_EQ(got.has_value(), c.read) << c.size << " bytes, limit " << c.limit;
    if (got && c.read) {
      EXPECT_EQ(*got, text) << c.size << " bytes";
    }
  }
}

TEST(SmallFile, ALinkIsReadOnlyWhenFollowed) {
  const TempDir dir;
  write(dir.path() / "f", "text");
  std::filesystem::create_symlink(dir.path() / "f", dir.path() / "link");
  EXPECT_EQ(read_small_file(dir.path() / "link", 10, Links::kFollow), "text");
  EXPECT_FALSE(read_small_file(dir.path() / "link", 10, Links::kRefuse));
  EXPECT_FALSE(read_small_file(dir.path(), 10, Links::kFollow));
  EXPECT_FALSE(read_small_file(dir.path() / "missing", 10, Links::kFollow));
}

}  // namespace
}  // namespace orbinet::util
