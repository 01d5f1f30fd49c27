/*
 * Hands malformed or out-of-place journals to Swap::recover_journal one after another and checks
 * after each that the files and directories it might have moved or deleted are still there.
 */
#include "util/swap.h"

#include <gtest/gtest.h>

#include "support/scoped.h"

namespace orbinet::util {
namespace {

namespace fs = std::filesystem;

// A journal that is not one the installer wrote touches nothing: every entry stays as it was.
TEST(SwapJournal, AJournalNotOfOurMakingTouchesNothing) {
  const testing::TempDir dir;
  const auto target = (dir / "engine").string();
  // The entries go from text that is no JSON object, through fields of the wrong type, to
  // well-formed steps whose path is relative, not normalized or deeper than the predicate allows.
  // dir/engine/x/../../engine, for one, names dir/engine only once its dots are resolved.
  const std::vector<std::string> journals{
      "",
      "[]",
      "not json",
      R"({"keeping":false})",
      R"({"steps":[],"keeping":"no"})",
      R"({"steps":{},"keeping":false})",
      R"({"steps":[1,"x",null,{"target":5,"had_old":false},{"target":")" + target +
          R"(","had_old":"yes"}],"keeping":false})",
      R"({"steps":[{"target":"engine","had_old":false}],"keeping":false})",
      R"({"steps":[{"target":")" + target + R"(/..","had_old":false}],"keeping":false})",
      R"({"steps":[{"target":")" + target + R"(/","had_old":false}],"keeping":false})",
      R"({"steps":[{"target":")" + target +
          R"(/x/../../engine","had_old":false}],"keeping":false})",
      R"({"steps":[{"target":")" + (dir / "other/deeper").string() +
          R"(","had_old":false}],"keeping":false})",
  };
  for (const auto& journal : journals) {
    SCOPED_TRACE(journal);
    // Everything is put in place again for each journal, so damage done by one does not spoil the
    // checks of the next.
    fs::create_directories(dir / "engine");
    testing::write_file(dir / "engine/run.txt", "new");
    fs::create_directories(dir / ".engine.orbinet-old");
    testing::write_file(dir / ".engine.orbinet-old/run.txt", "old");
    fs::create_directories(dir / "other/deeper");
    testing::write_file(dir / "journal", journal);

    (void)Swap::recover_journal(dir / "journal",
                                [&](const fs::path& p) { return p.parent_path() == dir.path(); });

    // The two texts differ, so a swapped pair of directories fails here even though both still
    // exist.
    EXPECT_EQ(testing::read_file(dir / "engine/run.txt"), "new");
    EXPECT_EQ(testing::read_file(dir / ".engine.orbinet-old/run.txt"), "old");
    EXPECT_TRUE(fs::exists(dir / "other/deeper"));
  }
}

}  // namespace
}  // namespace orbinet::util
