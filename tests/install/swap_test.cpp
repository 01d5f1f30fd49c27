// The swap's steps, undone, committed, and settled from every state a killed run can leave: one
// whole version every time, the earlier one until the commit, the new one from then on.
#include "install/swap.h"

#include <fcntl.h>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scoped.h"
#include "support/small_disk.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;

// A killed process runs no destructor: its swap never undoes anything. Kept reachable, so that
// the leak checker does not count them.
Swap& killed_swap(const fs::path& journal) {
  static auto* killed = new std::vector<Swap*>;  // never destroyed: still reachable at exit
  killed->push_back(new Swap(journal));
  return *killed->back();
}

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The earlier version: A (a folder), B (a file), D (dropped by the update).
    fs::create_directories(live_ / "A");
    testing::write_file(live_ / "A/a.txt", "A1");
    testing::write_file(live_ / "B", "B1");
    fs::create_directories(live_ / "D");
    testing::write_file(live_ / "D/d.txt", "D1");
    // The new one, staged: A, B and C (new).
    fs::create_directories(staged_ / "A");
    testing::write_file(staged_ / "A/a.txt", "A2");
    testing::write_file(staged_ / "B", "B2");
    fs::create_directories(staged_ / "C");
    testing::write_file(staged_ / "C/c.txt", "C2");
  }

  // Both versions as SetUp made them, for a test that tries one case after another.
  void start_again() {
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    SetUp();
  }

  // "1" or "2" when the live folder holds exactly that version and nothing beside it.
  [[nodiscard]] std::string version() const {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(live_)) {
      if (e.is_regular_file()) {
        found[e.path().lexically_relative(live_).string()] = testing::read_file(e.path());
      }
    }
    if (found ==
        std::map<std::string, std::string>{{"A/a.txt", "A1"}, {"B", "B1"}, {"D/d.txt", "D1"}}) {
      return "1";
    }
    if (found ==
        std::map<std::string, std::string>{{"A/a.txt", "A2"}, {"B", "B2"}, {"C/c.txt", "C2"}}) {
      return "2";
    }
    std::string mixed = "mixed:";
    for (const auto& [name, text] : found)
      mixed += " " + name + "=" + text;
    return mixed;
  }

  // The update's steps in order; the commit is the fifth.
  [[nodiscard]] std::vector<std::function<Result<void>(Swap&)>> steps() const {
    return {
        [this](Swap& s) { return s.put(staged_ / "A", live_ / "A"); },
        [this](Swap& s) { return s.clear(live_ / "D"); },
        [this](Swap& s) { return s.put(staged_ / "B", live_ / "B"); },
        [this](Swap& s) { return s.put(staged_ / "C", live_ / "C"); },
        [](Swap& s) { return s.commit(); },
        [](Swap& s) {
          EXPECT_EQ(s.finish(), std::vector<fs::path>{});
          return Result<void>{};
        },
    };
  }
  static constexpr std::size_t kCommit = 4;

  [[nodiscard]] Result<void> recover() const {
    return Swap::recover_journal(journal_, [this](const fs::path& p) {
      return p.parent_path() == live_ || p.parent_path() == staged_;
    });
  }

  testing::TempDir dir_;
  fs::path live_ = dir_ / "live";
  fs::path staged_ = dir_ / "staged";
  fs::path journal_ = dir_ / "journal";
};

// A run killed after each step, as the journal and the folders show it to the next run.
TEST_F(SwapTest, RecoveryAfterAKillAtEachStepLeavesOneWholeVersion) {
  const auto all = steps();
  for (std::size_t done = 0; done <= all.size(); ++done) {
    SCOPED_TRACE(fmt::format("killed after {} steps", done));
    start_again();
    auto& killed = killed_swap(journal_);
    for (std::size_t i = 0; i < done; ++i)
      ASSERT_TRUE(all[i](killed));

    ASSERT_TRUE(recover());
    EXPECT_EQ(version(), done > kCommit ? "2" : "1");
    EXPECT_FALSE(fs::exists(journal_));
    // Settled again: nothing changes.
    ASSERT_TRUE(recover());
    EXPECT_EQ(version(), done > kCommit ? "2" : "1");
  }
}

TEST_F(SwapTest, UndoBeforeTheCommitAndNeverAfterIt) {
  const auto all = steps();
  for (std::size_t done = 0; done <= all.size(); ++done) {
    SCOPED_TRACE(fmt::format("undone after {} steps", done));
    start_again();
    {
      Swap swap(journal_);
      for (std::size_t i = 0; i < done; ++i)
        ASSERT_TRUE(all[i](swap));
      swap.undo();
      if (done <= kCommit) {
        EXPECT_EQ(version(), "1");
      }
      EXPECT_TRUE(swap.committed() == (done > kCommit));
    }
    // Committed but not finished: the old entries wait aside, and the journal tells a later run
    // to remove them.
    if (done == kCommit + 1) {
      ASSERT_TRUE(recover());
    }
    EXPECT_EQ(version(), done > kCommit ? "2" : "1");
    EXPECT_FALSE(fs::exists(journal_));
  }
}

// States inside one step that a kill can leave: only strace reaches them in the binary, so here
// the journal line is written and the renames are made by hand.
TEST_F(SwapTest, RecoveryInsideAStepActsOnWhatTheJournalProves) {
  // With two renames instead of an exchange, the states are the last two.
  enum class State { kRecordedOnly, kExchanged, kAsideOnly, kAsideAndPlaced };
  for (const auto state :
       {State::kRecordedOnly, State::kExchanged, State::kAsideOnly, State::kAsideAndPlaced}) {
    SCOPED_TRACE(static_cast<int>(state));
    start_again();
    const auto id = [](const fs::path& p) {
      const auto e = platform::entry_id(p).value();
      return fmt::format("{}:{}", e.device, e.inode);
    };
    testing::write_file(journal_, "orbinet-swap 2\nstep " + id(live_ / "B") + " " +
                                      id(staged_ / "B") + " " + (staged_ / "B").string() + " " +
                                      (live_ / "B").string() + "\n");
    const auto aside = Swap::aside_of(live_ / "B");
    switch (state) {
      case State::kRecordedOnly:
        break;
      case State::kExchanged:
        fs::rename(live_ / "B", dir_ / "t");
        fs::rename(staged_ / "B", live_ / "B");
        fs::rename(dir_ / "t", staged_ / "B");
        break;
      case State::kAsideOnly:
        fs::rename(live_ / "B", aside);
        break;
      case State::kAsideAndPlaced:
        fs::rename(live_ / "B", aside);
        fs::rename(staged_ / "B", live_ / "B");
        break;
    }
    ASSERT_TRUE(recover());
    EXPECT_EQ(testing::read_file(live_ / "B"), "B1");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(journal_));
  }
}

// A journal that is not one the installer wrote, or names what it may not touch, or entries that
// are not the ones it recorded: everything stays as it was.
TEST_F(SwapTest, AJournalNotOfOurMakingTouchesNothing) {
  const auto aside = Swap::aside_of(live_ / "A");
  fs::rename(live_ / "A", aside);
  fs::create_directories(live_ / "A");
  testing::write_file(live_ / "A/a.txt", "new");
  const auto id = [](const fs::path& p) {
    const auto e = platform::entry_id(p).value();
    return fmt::format("{}:{}", e.device, e.inode);
  };
  const auto step = [&](const std::string& old, const std::string& added, const std::string& fresh,
                        const std::string& target) {
    return "orbinet-swap 2\nstep " + old + " " + added + " " + fresh + " " + target + "\n";
  };
  const std::string target = (live_ / "A").string();
  const std::vector<std::string> journals{
      "",
      "not a journal",
      R"({"keeping":false,"steps":[]})",
      "orbinet-swap 2\nstep x\n",
      step(id(aside), id(live_ / "A"), "-", "A"),
      step(id(aside), id(live_ / "A"), "-", target + "/.."),
      step(id(aside), id(live_ / "A"), "-", target + "/"),
      step(id(aside), id(live_ / "A"), "-", (live_ / "A/x/../../A").string()),
      step(id(aside), id(live_ / "A"), "-", (dir_ / "elsewhere").string()),
      step(id(aside), id(live_ / "A"), (dir_ / "elsewhere").string(), target),
      // The right place, but other entries than those the step recorded.
      step("1:1", "2:2", "-", target),
      step(id(aside), id(live_ / "A"), "-", target) + "commit\n" + std::string(70000, 'x') + "\n",
  };
  for (const auto& journal : journals) {
    SCOPED_TRACE(journal.substr(0, 200));
    testing::write_file(journal_, journal);
    (void)recover();
    EXPECT_EQ(testing::read_file(live_ / "A/a.txt"), "new");
    EXPECT_EQ(testing::read_file(aside / "a.txt"), "A1");
  }
}

// Names in any encoding, with spaces and line breaks, survive the journal.
TEST_F(SwapTest, NamesThatAreNotPlainTextAreJournalledExactly) {
  for (const std::string name : {"a b", "line\nbreak", "legacy \xE9t\xE9", "100%"}) {
    SCOPED_TRACE(name);
    testing::write_file(live_ / name, "old");
    testing::write_file(staged_ / name, "new");
    ASSERT_TRUE(killed_swap(journal_).put(staged_ / name, live_ / name));
    ASSERT_TRUE(recover());
    EXPECT_EQ(testing::read_file(live_ / name), "old");
  }
}

// After the commit a failure to remove an old entry is left for later, never undone.
TEST_F(SwapTest, AnOldEntryThatCannotBeRemovedAfterTheCommitStaysForLater) {
  const testing::SmallDisk mount(live_ / "D/mounted");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount here: " << mount.why();
  Swap swap(journal_);
  ASSERT_TRUE(swap.put(staged_ / "A", live_ / "A"));
  ASSERT_TRUE(swap.clear(live_ / "D"));
  ASSERT_TRUE(swap.put(staged_ / "B", live_ / "B"));
  ASSERT_TRUE(swap.put(staged_ / "C", live_ / "C"));
  ASSERT_TRUE(swap.commit());
  const auto aside = Swap::aside_of(live_ / "D");
  EXPECT_EQ(swap.finish(), std::vector<fs::path>{aside});
  ::umount2((aside / "mounted").c_str(), MNT_DETACH);
  swap.undo();
  EXPECT_EQ(testing::read_file(live_ / "A/a.txt"), "A2");
  EXPECT_EQ(testing::read_file(live_ / "B"), "B2");
  EXPECT_EQ(testing::read_file(live_ / "C/c.txt"), "C2");
  EXPECT_FALSE(fs::exists(live_ / "D"));
}

// A swap left neither undone nor committed is a bug of its owner: its destructor puts nothing
// back, on whichever thread it runs.
TEST_F(SwapTest, ASwapLeftHalfDoneIsABugItsDestructorLeavesAlone) {
  EXPECT_DEBUG_DEATH(
      {
        Swap swap(journal_);
        ASSERT_TRUE(swap.put(staged_ / "A", live_ / "A"));
      },
      "neither undone nor committed");
  EXPECT_EQ(testing::read_file(live_ / "A/a.txt"), "A2");
  ASSERT_TRUE(recover());
  EXPECT_EQ(version(), "1");
}

}  // namespace
}  // namespace orbinet::install
