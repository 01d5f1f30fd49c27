// The install's steps through whole installs: staging beside the earlier install, the swap that
// replaces it, the undo of a failed run, the roles refused before anything is touched, and a
// killed run's journal settled under its name and under the one older installers used.
#include "install/install_steps.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "install/install_fixture.h"
#include "install/progress.h"
#include "install/roles.h"
#include "install/staging.h"
#include "platform/files.h"
#include "support/runtime.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::Install;
using testing::read_file;
using testing::write_file;

class Steps : public Install {
 protected:
  void SetUp() override {
    Install::SetUp();
    release_.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "x"}});
  }
  // The feed with each of `roles` given no size, as a feed may.
  std::string publish_without_sizes(const std::vector<std::string>& roles) {
    release_.publish();
    std::string feed = release_.feed();
    for (const auto& role : roles) {
      const auto& f = release_.file(role);
      const auto from = "md5: '" + f.digest + "'\n    size: " + std::to_string(f.content.size());
      feed.replace(feed.find(from), from.size(), "md5: '" + f.digest + "'\n    size: 0");
    }
    server_.route("/feed/latest-mac.yml", testing::serve_reply({.body = feed}));
    return server_.url("/feed/latest-mac.yml");
  }
  [[nodiscard]] std::vector<std::string> installing() const {
    std::vector<std::string> out;
    for (const auto& e : events("install_state_changed")) {
      if (json::parse(e)["state"] == "Installing") out.push_back(e);
    }
    return out;
  }
  [[nodiscard]] fs::path cached(const std::string& role, const std::string& file) const {
    return data_ / "installer-cache" / role / file;
  }
  fs::path staging_ = components_ / ".orbinet-staging";
};

TEST_F(Steps, AnUpdateReplacesEachComponentsEntriesAndRemovesTheArchives) {
  fs::create_directories(components_ / "engine");
  write_file(components_ / "engine/stale.txt", "old");
  write_file(components_ / "node_modules.asar", "old asar");
  release_.add("engine", "engine.7z", {{"engine/run.txt", "new engine"}});
  release_.add("node_modules", "nm.zip", {{"node_modules.asar_tmp", "new asar"}});

  ASSERT_EQ(install(release_.publish()).value(), json(nullptr));

  EXPECT_EQ(read_file(components_ / "engine/run.txt"), "new engine");
  EXPECT_FALSE(fs::exists(components_ / "engine/stale.txt"));
  EXPECT_EQ(read_file(components_ / "node_modules.asar"), "new asar");
  EXPECT_FALSE(fs::exists(components_ / "node_modules.asar_tmp"));
  EXPECT_TRUE(fs::is_empty(data_ / "installer-cache"));
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_FALSE(fs::exists(components_ / ".engine.orbinet-old"));
  EXPECT_FALSE(fs::exists(components_ / ".node_modules.asar.orbinet-old"));
  for (const auto& line : std::vector<std::string>{
           "[orbinet][INFO] Extracting file: " + cached("engine", "engine.7z").string() + " to \"" +
               (staging_ / "engine").string() + "\"",
           "[orbinet][INFO] Extracting file: " + cached("node_modules", "nm.zip").string() +
               " to \"" + (staging_ / "node_modules").string() + "\"",
           "[orbinet][DEBUG] rename node_modules.asar_tmp to node_modules.asar",
           "[orbinet][DEBUG] removing old component dir: engine"}) {
    EXPECT_EQ(log_->lines_with(line).size(), 1U) << line;
  }
  EXPECT_EQ(log_->lines_with("[orbinet][DEBUG] Removed zip file").size(), 2U);
}

// A node_modules folder is placed as it comes; components the feed gives no size have no
// share to show.
TEST_F(Steps, ANodeModulesFolderAndComponentsOfNoSizeAreLeftAsTheyCome) {
  release_.add("node_modules", "nm.7z", {{"node_modules/index.js", "js"}});
  release_.add("fonts", "fonts.zip", {{"fonts/a.ttf", "ttf"}});

  ASSERT_EQ(install(publish_without_sizes({"node_modules", "fonts"})).value(), json(nullptr));

  EXPECT_EQ(read_file(components_ / "node_modules/index.js"), "js");
  EXPECT_FALSE(fs::exists(components_ / "node_modules.asar"));
  EXPECT_EQ(
      installing(),
      (std::vector<std::string>{
          R"({"state":"Installing","role":"node_modules","progress":null,"total_bytes":0})",
          R"({"state":"Installing","role":"fonts","progress":null,"total_bytes":0})",
          R"({"state":"Installing","role":"installer","progress":null,"total_bytes":null})"}));
}

// The runner alone, with steps that only say they were called.
std::vector<std::string>& calls() {
  static std::vector<std::string> called;
  return called;
}
boost::asio::awaitable<Result<void>> does(InstallRun& /*run*/) {
  calls().emplace_back("does");
  co_return Result<void>{};
}
boost::asio::awaitable<Result<void>> fails(InstallRun& /*run*/) {
  calls().emplace_back("fails");
  co_return make_error("it failed");
}
boost::asio::awaitable<Result<void>> throws(InstallRun& /*run*/) {
  calls().emplace_back("throws");
  throw std::runtime_error("it threw");
  co_return Result<void>{};
}
void undo_a(InstallRun& /*run*/) {
  calls().emplace_back("undo a");
}
void undo_b(InstallRun& /*run*/) {
  calls().emplace_back("undo b");
}
void clean_a(InstallRun& /*run*/) {
  calls().emplace_back("clean a");
}
void clean_b(InstallRun& /*run*/) {
  calls().emplace_back("clean b");
}
void clean_c(InstallRun& /*run*/) {
  calls().emplace_back("clean c");
}

using StepRun = boost::asio::awaitable<Result<void>> (*)(InstallRun&);

struct RunnerCase {
  std::string name;
  StepRun first;   // before anything is to be undone
  StepRun second;  // undone by undo_a
  StepRun third;   // the commit, undone by undo_b
  std::vector<std::string> called;
  std::string failure;  // empty: the run succeeds
};

TEST(RunSteps, UndoesTheStepsBegunNewestFirstBeforeTheCommitAndCleansUpInOrderAfterIt) {
  const std::vector<RunnerCase> cases{
      {"all done", does, does, does, {"does", "does", "does", "clean a", "clean b", "clean c"}, ""},
      {"the commit fails",
       does,
       does,
       fails,
       {"does", "does", "fails", "undo b", "undo a"},
       "it failed"},
      {"a staged step throws",
       does,
       throws,
       does,
       {"does", "throws", "undo a"},
       "install panicked: it threw"},
      {"nothing to undo yet", fails, does, does, {"fails"}, "it failed"},
  };
  const AppInfo info;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<InstallStep> steps{
        {.name = "first", .run = c.first},
        {.name = "second", .run = c.second, .undo = undo_a, .clean_up = clean_a},
        {.name = "third", .run = c.third, .undo = undo_b, .clean_up = clean_b, .commits = true},
        {.name = "after", .clean_up = clean_c},
    };
    calls().clear();
    InstallRun run(nullptr, info, InstallOptions{}, InstallPaths{});
    const auto outcome = testing::block_on(run_steps(run, steps));
    EXPECT_EQ(calls(), c.called);
    EXPECT_EQ(outcome ? std::string() : outcome.error().message, c.failure);
  }
}

TEST(InstallingProgress, IsTheShareOfTheComponentsBytesBeforeUpToNinety) {
  EXPECT_EQ(installing_progress(0, 400), 0.0);
  EXPECT_EQ(installing_progress(300, 400), 67.5);
  EXPECT_TRUE(std::isnan(installing_progress(0, 0)));
}

TEST_F(Steps, AComponentThatCannotUnpackStopsTheInstallAndChangesNothing) {
  fs::create_directories(components_ / "first");
  write_file(components_ / "first/a", "earlier");
  release_.add("first", "first.zip", {{"first/a", "a"}});
  auto& broken = release_.add("broken", "broken.7z", {{"broken/x", "x"}});
  broken.content = testing::spoil(broken.content);
  broken.digest = testing::digest_of(broken.content, testing::Digest::kMd5);
  release_.add("third", "third.zip", {{"third/c", "c"}});

  ASSERT_EQ(install(release_.publish()).value(), json(nullptr));

  EXPECT_EQ(json::parse(events("install_finished").at(0))["message"],
            "the archive \"broken.7z\" of the component \"broken\" cannot be read: Headers Error");
  // Nothing is placed until every component has unpacked: the earlier one stays as it was.
  EXPECT_EQ(read_file(components_ / "first/a"), "earlier");
  EXPECT_FALSE(fs::exists(components_ / "third"));
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_FALSE(fs::exists(bundle_));
  // The verified downloads stay for the next attempt.
  for (const auto& [role, file] : std::vector<std::pair<std::string, std::string>>{
           {"first", "first.zip"}, {"broken", "broken.7z"}, {"third", "third.zip"}}) {
    EXPECT_TRUE(fs::exists(cached(role, file))) << file;
  }
  EXPECT_EQ(installing().size(), 2U);  // first, then broken, whose unpacking failed
  EXPECT_TRUE(
      log_->lines_with("Extracting file: " + cached("broken", "broken.7z").string()).empty());
}

// Things a hostile feed could aim at: the component folder itself, its parent, a sibling.
TEST_F(Steps, RolesThatAreNotPlainNamesAreRefusedBeforeAnythingIsTouched) {
  fs::create_directories(components_ / "keep");
  fs::create_directories(home_ / ".local/share/sibling");
  write_file(home_ / ".local/share/sibling/precious", "data");
  release_.add("keep", "keep.zip", {{"keep/k", "k"}});
  release_.add("hostile", "hostile.zip", {{"hostile/h", "h"}});
  const auto feed = release_.publish();
  for (const std::string role : {".", "..", "../sibling", "a/b", "/", "*", "a?b"}) {
    SCOPED_TRACE(role);
    std::string text = release_.feed();
    text.replace(text.find("role: 'hostile'"), 15, "role: '" + role + "'");
    server_.route("/feed/latest-mac.yml", testing::serve_reply({.body = text}));
    const auto before = events("install_state_changed").size();

    ASSERT_EQ(install(feed).value(), json(nullptr));

    EXPECT_EQ(json::parse(events("install_finished").back())["message"],
              fmt::format("invalid component role {:?}: a role must be a plain file name", role));
    EXPECT_EQ(events("install_state_changed").size(), before + 1);  // Parsing alone
    EXPECT_TRUE(fs::exists(components_ / "keep"));
    EXPECT_EQ(read_file(home_ / ".local/share/sibling/precious"), "data");
    EXPECT_FALSE(fs::exists(data_ / "installer-cache"));
  }
}

// What YAML cannot carry is refused by the same check the install makes of every feed.
TEST(FeedRoles, EmptyAndControlCharacterRolesAreRefused) {
  for (const std::string& role : {std::string(), std::string("nul\0x", 5)}) {
    const std::vector<parser::Component> components{{.role = "keep"}, {.role = role}};
    const auto checked = check_feed_roles(components);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message,
              fmt::format("invalid component role {:?}: a role must be a plain file name", role));
  }
}

std::string journal_path(const fs::path& path) {
  std::string out;
  for (const char c : path.string())
    out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

std::string entry_id(const fs::path& path) {
  const auto id = platform::entry_id(path).value();
  return fmt::format("{}:{}", id.device, id.inode);
}

// A run killed in its swap, the new engine in place and the old one aside: the next run puts the
// old one back from the journal, under the name older installers wrote it to as well.
TEST_F(Steps, AKilledRunsJournalIsSettledUnderEitherName) {
  for (const std::string name : {".orbinet-swap-journal", ".orbinet-swap.json"}) {
    SCOPED_TRACE(name);
    fs::remove_all(data_);
    fs::create_directories(components_ / ".engine.orbinet-old");
    write_file(components_ / ".engine.orbinet-old/run.txt", "old engine");
    fs::create_directories(staging_ / "engine");
    fs::create_directories(components_ / "engine");
    write_file(components_ / "engine/run.txt", "new engine");
    write_file(data_ / name, fmt::format("orbinet-swap 2\nstep {} {} {} {}\n",
                                         entry_id(components_ / ".engine.orbinet-old"),
                                         entry_id(components_ / "engine"),
                                         journal_path(staging_ / "engine/engine"),
                                         journal_path(components_ / "engine")));

    ASSERT_EQ(install(server_.url("/nothing.yml")).value(), json(nullptr));

    EXPECT_EQ(json::parse(events("install_finished").back())["error"], true);
    EXPECT_EQ(read_file(components_ / "engine/run.txt"), "old engine");
    EXPECT_FALSE(fs::exists(components_ / ".engine.orbinet-old"));
    EXPECT_FALSE(fs::exists(data_ / name));
  }
}

// The places an install stages in are its owner's to remove: a destructor that finds them left
// is a bug, and leaves them.
TEST_F(Steps, StagingLeftToItsDestructorIsABugAndStays) {
  const auto paths = InstallPaths::of({.name = std::string(testing::kName),
                                       .app_id = std::string(testing::kAppId)})
                         .value();
  fs::create_directories(paths.component_staging() / "engine");
  EXPECT_DEBUG_DEATH({ const Staging staging(paths); }, "never removed");
  EXPECT_TRUE(fs::exists(paths.component_staging() / "engine"));
}

}  // namespace
}  // namespace orbinet::install
