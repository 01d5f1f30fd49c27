/*
 * Runs install_components on real archives in a temporary home and checks the result from three
 * sides: the files on disk, the events sent to the page and the log. The fixture writes each
 * archive into a cache folder and describes it as a LocalComponent, while the headless shell
 * records what the page observer emits. A successful run must replace old entries and consume the
 * archives; a failed or refused one must leave the installed folder as it was.
 */
#include "install/install_components.h"

#include <gtest/gtest.h>

#include "app/page_events.h"
#include "support/archives.h"
#include "support/headless_shell.h"
#include "support/log_capture.h"

namespace orbinet {
namespace {

namespace fs = std::filesystem;
using testing::make_archive;
using testing::read_file;
using testing::write_file;

class InstallComponents : public ::testing::Test {
 protected:
  // The size is whatever the caller states, not the archive's real length, so a test can pick
  // round numbers and predict the progress exactly.
  LocalComponent component(const std::string& role, std::uint64_t size, const std::string& file,
                           const testing::ArchiveTree& tree) {
    const auto archive = cache_ / file;
    make_archive(archive, tree);
    return {.role = role, .version = "1", .size = size, .md5 = "", .path = archive.string()};
  }
  // Joins name and payload in sending order, so one vector comparison checks content, order and
  // count together.
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : shell_->events())
      out.push_back(e.name + " " + e.payload);
    return out;
  }

  // Members initialise in declaration order: home_ must precede the two paths built from it, and
  // shell_ must precede page_, which takes it.
  testing::TempDir home_;
  fs::path cache_ = home_ / "installer-cache";
  fs::path dir_ = home_ / "com.example.app";
  std::shared_ptr<testing::HeadlessShell> shell_ = std::make_shared<testing::HeadlessShell>();
  ObserverHandle page_ = std::make_shared<PageEvents>(shell_);
  testing::LogCapture log_;
};

TEST_F(InstallComponents, ReplacesOldEntriesDeletesArchivesAndFinishesNodeModules) {
  fs::create_directories(dir_ / "engine");
  // The new archive has no stale.txt, so its absence afterwards shows that the folder was replaced
  // and not merged into.
  write_file(dir_ / "engine" / "stale.txt", "old");
  write_file(dir_ / "node_modules.asar", "old asar");
  const std::vector<LocalComponent> list = {
      component("engine", 300, "engine.7z", {{"engine/run.txt", "new engine"}}),
      component("node_modules", 100, "nm.zip", {{"node_modules.asar_tmp", "new asar"}})};

  ASSERT_TRUE(install_components(list, dir_, page_));

  // Progress counts the bytes of the components before the current one, scaled to 90: engine has 0
  // of 400 before it, giving 0.0, and node_modules has 300 of 400, giving 67.5.
  EXPECT_EQ(
      payloads(),
      (std::vector<std::string>{
          R"(install_state_changed {"state":"Installing","role":"engine","progress":0.0,"total_bytes":400})",
          R"(install_state_changed {"state":"Installing","role":"node_modules","progress":67.5,"total_bytes":400})"}));
  EXPECT_EQ(read_file(dir_ / "engine" / "run.txt"), "new engine");
  EXPECT_FALSE(fs::exists(dir_ / "engine" / "stale.txt"));
  EXPECT_EQ(read_file(dir_ / "node_modules.asar"), "new asar");
  EXPECT_FALSE(fs::exists(dir_ / "node_modules.asar_tmp"));
  EXPECT_FALSE(fs::exists(cache_ / "engine.7z"));
  EXPECT_FALSE(fs::exists(cache_ / "nm.zip"));
  const auto staging = dir_ / ".orbinet-staging";
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(dir_ / ".engine.orbinet-old"));
  // The full sequence pins the order: both archives are unpacked into staging before the old
  // engine goes, and the archives are deleted last.
  const auto main_lines = log_.lines_with("[orbinet]");
  EXPECT_EQ(main_lines,
            (std::vector<std::string>{
                "[orbinet][INFO] Extracting file: " + (cache_ / "engine.7z").string() + " to \"" +
                    (staging / "engine").string() + "\"",
                "[orbinet][DEBUG] Extracted file",
                "[orbinet][INFO] Extracting file: " + (cache_ / "nm.zip").string() + " to \"" +
                    (staging / "node_modules").string() + "\"",
                "[orbinet][DEBUG] Extracted file",
                "[orbinet][DEBUG] rename node_modules.asar_tmp to node_modules.asar",
                "[orbinet][DEBUG] removing old component dir: engine",
                "[orbinet][DEBUG] Removed zip file", "[orbinet][DEBUG] Removed zip file"}));
}

TEST_F(InstallComponents, NodeModulesAsADirectoryAndZeroSizesAreLeftAsTheyCome) {
  // Both sizes are zero, so the total is zero too and the share has no numeric value; the payload
  // carries null instead.
  const std::vector<LocalComponent> list = {
      component("node_modules", 0, "nm.7z", {{"node_modules/index.js", "js"}}),
      component("fonts", 0, "fonts.zip", {{"fonts/a.ttf", "ttf"}})};
  ASSERT_TRUE(install_components(list, dir_, page_));
  EXPECT_EQ(read_file(dir_ / "node_modules" / "index.js"), "js");
  EXPECT_FALSE(fs::exists(dir_ / "node_modules.asar"));
  // 0 of 0 bytes is no percentage at all.
  EXPECT_EQ(
      payloads()[1],
      R"(install_state_changed {"state":"Installing","role":"fonts","progress":null,"total_bytes":0})");
  // An empty list succeeds and emits nothing, so the count stays at the two events of the first
  // call.
  EXPECT_TRUE(install_components({}, dir_, page_));
  EXPECT_EQ(shell_->events().size(), 2U);
}

TEST_F(InstallComponents, AFailingComponentStopsTheLoopAndChangesNothing) {
  auto bad = component("broken", 10, "broken.7z", {{"broken/x", "x"}});
  {
    // Keep the signature, spoil the rest.
    auto bytes = read_file(*bad.path);
    // XOR with a nonzero value changes each byte from index 32 on but keeps the length, so the
    // file is still recognised as a 7z and fails on its headers.
    for (std::size_t i = 32; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    write_file(*bad.path, bytes);
  }
  const std::vector<LocalComponent> list = {
      component("first", 10, "first.zip", {{"first/a", "a"}}), bad,
      component("third", 10, "third.zip", {{"third/c", "c"}})};

  fs::create_directories(dir_ / "first");
  // Differs from the "a" in first.zip, so the later read can tell an untouched file from a
  // replaced one.
  write_file(dir_ / "first" / "a", "earlier");
  const auto r = install_components(list, dir_, page_);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "the archive \"broken.7z\" of the component \"broken\" cannot be read: Headers Error");
  // Nothing is placed until every component has unpacked: the earlier one stays as it was.
  EXPECT_EQ(read_file(dir_ / "first" / "a"), "earlier");
  // Even the archive that unpacked well stays, because archives are deleted only after a
  // successful placement.
  EXPECT_TRUE(fs::exists(cache_ / "first.zip"));
  EXPECT_FALSE(fs::exists(dir_ / ".orbinet-staging"));
  EXPECT_TRUE(fs::exists(cache_ / "broken.7z"));
  EXPECT_TRUE(fs::exists(cache_ / "third.zip"));
  EXPECT_FALSE(fs::exists(dir_ / "third"));
  // One event each for "first" and "broken": a component is announced before it is unpacked, and
  // "third" is never reached.
  EXPECT_EQ(shell_->events().size(), 2U);
  EXPECT_TRUE(log_.lines_with("Extracting file: " + *bad.path).empty());
}

TEST_F(InstallComponents, RolesThatAreNotPlainNamesAreRefusedBeforeAnythingIsRemoved) {
  // Things a hostile feed could aim at: the directory itself, its parent, a sibling.
  fs::create_directories(dir_ / "keep");
  fs::create_directories(home_ / "sibling");
  write_file(home_ / "sibling" / "precious", "data");
  // The explicit length 5 keeps the embedded NUL; without it the string would end at "nul" and be
  // a plain name.
  for (const std::string& role : {std::string(), std::string("."), std::string(".."),
                                  std::string("../sibling"), std::string("a/b"), std::string("/"),
                                  std::string("nul\0x", 5), std::string("*"), std::string("a?b")}) {
    // The bad role comes second, after a valid one, so this passes only if the whole list is
    // checked before the first component is handled.
    const std::vector<LocalComponent> list = {component("keep", 1, "keep.zip", {{"keep/k", "k"}}),
                                              {.role = role,
                                               .version = "1",
                                               .size = 1,
                                               .md5 = "",
                                               .path = (cache_ / "keep.zip").string()}};
    const auto r = install_components(list, dir_, page_);
    ASSERT_FALSE(r) << role;
    EXPECT_NE(r.error().message.find("invalid component role"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "keep")) << role;
    EXPECT_EQ(read_file(home_ / "sibling" / "precious"), "data");
  }
  // Checked once after all the roles: a refusal comes before even the valid "keep" is announced.
  EXPECT_TRUE(shell_->events().empty());
}

}  // namespace
}  // namespace orbinet
