#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped.h"
#include "util/atomic_file.h"

namespace orbinet::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions()) & 07777U;
}

// A file written by a killed run is a temporary its folder's next run finds and removes.
TEST(FileIo, ReplacesAFileAtOnceAndLeavesNoTemporary) {
  const TempDir dir;
  testing::write_file(dir / "state.json", "old");
  ASSERT_TRUE(replace_file(dir / "state.json", "new"));
  EXPECT_EQ(testing::read_file(dir / "state.json"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});

  const auto temp = write_temporary_beside(dir / "state.json", "half", 0600);
  ASSERT_TRUE(temp);
  EXPECT_EQ(temp->parent_path(), dir.path());
  EXPECT_TRUE(is_temporary_name(temp->filename().string())) << *temp;
  EXPECT_EQ(mode_of(*temp), 0600U);
  util::remove_abandoned_temporaries(dir.path());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});

  // Nowhere to write: the failure says why, and nothing is left.
  const auto failed = replace_file(dir / "missing/state.json", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code, ENOENT);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(FileIo, TellsItsTemporariesFromOtherNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {".a.tmp-12-0", true},  {"..a.json.tmp-4242-3", true},
      {".a.tmp-12-", false},  {".a.tmp--0", false},
      {"a.tmp-12-0", false},  {".tmp-12-0", false},
      {".a.tmp-1x-0", false}, {".a.tmp", false},
  };
  for (const auto& [name, temporary] : cases)
    EXPECT_EQ(is_temporary_name(name), temporary) << name;
}

// A program copied in keeps running for everyone, whatever the umask says.
TEST(FileIo, ReplacesAFileWithACopyOfExactlyItsMode) {
  const TempDir dir;
  const std::string program(300000, 'p');
  testing::write_file(dir / "program", program);
  testing::write_file(dir / "copy", "old");
  const mode_t old_mask = ::umask(077);
  const auto copied = replace_file_with_copy(dir / "program", dir / "copy", 0755);
  ::umask(old_mask);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(testing::read_file(dir / "copy"), program);
  EXPECT_EQ(mode_of(dir / "copy"), 0755U);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy", "program"}));
  EXPECT_FALSE(replace_file_with_copy(dir / "none", dir / "copy", 0755));
  EXPECT_EQ(testing::read_file(dir / "copy"), program);
}

// Neither a file nor a link at the place, dangling or not, is written through.
TEST(FileIo, ANewFileIsNeverMadeThroughWhatIsThere) {
  const TempDir dir;
  fs::create_symlink(dir / "elsewhere", dir / "link");
  testing::write_file(dir / "file", "kept");
  for (const char* name : {"link", "file"}) {
    const auto made = create_new_file(dir / name, {});
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(made.error().os_code, EEXIST) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  EXPECT_FALSE(open_for_reading(dir / "link", Links::kRefuse));
  EXPECT_FALSE(open_for_update(dir / "link"));
  ASSERT_TRUE(remove_file(dir / "link"));
  EXPECT_TRUE(remove_file(dir / "link"));  // nothing there is no failure
}

TEST(FileIo, WritesAndReadsWholeAndAtPlaces) {
  const TempDir dir;
  auto fd = create_new_file(dir / "f", {.mode = 0600, .readable = true});
  ASSERT_TRUE(fd);
  ASSERT_TRUE(write_all(fd->get(), "0123456789"));
  ASSERT_TRUE(write_at(fd->get(), "ab", 4));
  ASSERT_TRUE(flush_file(fd->get()));
  std::string two(2, '\0');
  ASSERT_EQ(read_at(fd->get(), two, 8).value(), 2U);
  EXPECT_EQ(two, "89");
  EXPECT_EQ(read_at(fd->get(), two, 10).value(), 0U);  // at the end

  const auto info = file_info(fd->get());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->regular);
  EXPECT_EQ(info->links, 1U);
  EXPECT_EQ(info->size, 10U);
  EXPECT_EQ(entry_info(dir / "f")->size, 10U);
  EXPECT_FALSE(entry_info(dir / "none"));
  EXPECT_TRUE(file_info(open_for_reading(dir.path())->get())->directory);

  const auto reader = open_for_reading(dir / "f");
  ASSERT_TRUE(reader);
  std::string all(16, '\0');
  ASSERT_EQ(read_all(reader->get(), all).value(), 10U);  // the file ends first
  EXPECT_EQ(all.substr(0, 10), "0123ab6789");
}

}  // namespace
}  // namespace orbinet::platform
