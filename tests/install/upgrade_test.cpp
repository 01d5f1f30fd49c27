// An update that fails at any point leaves the earlier install exactly as it was, with nothing of
// the attempt left beside it.
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "install/install_fixture.h"
#include "support/test_data.h"
#include "util/digest.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using testing::noise;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::Install;
using testing::Release;

// Every entry below the installed places, with the digest of each file.
std::map<std::string, std::string> listing(const Install& t) {
  std::map<std::string, std::string> out;
  for (const auto& root : {t.data_, t.home_ / "Applications"}) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const auto name = e.path().string();
      if (name.find("installer-cache") != std::string::npos) continue;
      const auto digest = util::calc_sha512(name, true);
      out[name] = e.is_directory() ? "dir" : digest ? *digest : "unreadable";
    }
  }
  return out;
}

// The earlier version: two components, node_modules and the application.
void install_earlier(Install& t) {
  Release v1(t.server_, "/v1");
  v1.add("engine", "engine.7z", {{"engine/run.txt", "engine 1"}});
  v1.add("resources", "resources.zip", {{"resources/a.png", "png 1"}});
  v1.add("node_modules", "nm.7z", {{"node_modules.asar_tmp", "asar 1"}});
  v1.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "1"}});
  ASSERT_EQ(t.install(v1.publish("1.0.0")).value(), json(nullptr));
  ASSERT_EQ(t.events("install_finished").back(), R"({"error":false,"message":null})");
}

struct UpgradeCase {
  std::string name;
  // Publishes the failing new version (and breaks what else it needs), returns the feed.
  std::function<std::string(Install&, Release&)> arrange;
  // The text install_finished carries, "$HOME" standing for the home folder (a prefix when it
  // ends in "...").
  std::string message;
  // A small disk mounted at this place below HOME, before the earlier install or after it, with
  // these mount options.
  std::optional<std::string> small_disk_before;
  std::optional<std::string> small_disk_after;
  std::string small_disk = "size=64k";
  friend void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }
};

class Upgrade : public Install, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(Upgrade, AFailedUpdateKeepsTheEarlierInstallByteForByte) {
  const auto& c = GetParam();
  std::optional<testing::SmallDisk> disk;
  const auto mount = [&](const std::optional<std::string>& at) {
    if (!at) return true;
    disk.emplace(home_ / *at, c.small_disk);
    return disk->mounted();
  };
  if (!mount(c.small_disk_before)) GTEST_SKIP() << "cannot mount here: " << disk->why();
  install_earlier(*this);
  if (!mount(c.small_disk_after)) GTEST_SKIP() << "cannot mount here: " << disk->why();
  Release v2(server_, "/v2");
  const auto feed = c.arrange(*this, v2);
  const auto before = listing(*this);

  ASSERT_EQ(install(feed).value(), json(nullptr));
  const auto finished = json::parse(events("install_finished").back());
  EXPECT_EQ(finished["error"], true);
  std::string expected = c.message;
  if (const auto at = expected.find("$HOME"); at != std::string::npos) {
    expected.replace(at, 5, home_.path().string());
  }
  const auto message = finished["message"].get<std::string>();
  if (expected.ends_with("...")) {
    EXPECT_TRUE(message.starts_with(expected.substr(0, expected.size() - 3))) << message;
  } else {
    EXPECT_EQ(message, expected);
  }
  EXPECT_EQ(listing(*this), before);
  for (const auto& dir : {data_, components_, home_ / "Applications"}) {
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// The new version's release, with `spoiled` (a role) corrupted behind a valid signature.
std::string new_version(Release& v2, const std::string& spoiled = "") {
  const auto add = [&](const std::string& role, const std::string& file,
                       const testing::ArchiveTree& tree) {
    auto& f = v2.add(role, file, tree);
    if (role == spoiled) {
      f.content = testing::spoil(f.content);
      f.digest = testing::digest_of(
          f.content, role == "installer" ? testing::Digest::kSha512 : testing::Digest::kMd5);
    }
  };
  add("engine", "engine.7z", {{"engine/run.txt", "engine 2"}});
  add("resources", "resources.zip", {{"resources/a.png", "png 2"}});
  add("node_modules", "nm.7z", {{"node_modules.asar_tmp", "asar 2"}});
  add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "2"}});
  return v2.publish("2.0.0");
}

const std::vector<UpgradeCase> kCases = {
    {"CorruptComponent", [](Install&, Release& v2) { return new_version(v2, "resources"); },
     "the archive \"resources.zip\" of the component \"resources\" cannot be read: Headers "
     "Error; Unconfirmed start of archive"},
    {"CorruptApplication", [](Install&, Release& v2) { return new_version(v2, "installer"); },
     "the application archive \"app.7z\" cannot be read: Headers Error"},
    {"ApplicationArchiveWithAnExtraTopLevelEntry",
     [](Install&, Release& v2) {
       v2.add("engine", "engine.7z", {{"engine/run.txt", "engine 2"}});
       v2.add("installer", "app.7z",
              {{"Orbinet Test.app/Info.txt", "2"}, {"Other.app/Info.txt", "not ours"}});
       return v2.publish("2.0.0");
     },
     "the application archive must hold exactly \"Orbinet Test.app\" at its top level"},
    // Packs small, unpacks to a megabyte: more than the applications' small disk holds, which
    // its listing tells before the tool writes a byte (the bundle's folder and two files, in
    // whole blocks; the earlier bundle's file takes a block).
    {"ArchiveLargerUnpackedThanTheDisk",
     [](Install&, Release& v2) {
       v2.add("engine", "engine.7z", {{"engine/run.txt", "engine 2"}});
       v2.add("installer", "app.7z",
              {{"Orbinet Test.app/Info.txt", "2"},
               {"Orbinet Test.app/data.bin", std::string(std::size_t{1} << 20U, '\0')}});
       return v2.publish("2.0.0");
     },
     "not enough free space in \"$HOME/Applications\": unpacking the application needs 1056768 "
     "bytes, 61440 bytes are free",
     "Applications"},
    // The engine fits on the disk as it is when its turn comes, but not beside the file still
    // to come (its answer is held back).
    {"ArchiveLargerUnpackedThanTheRoomTheDownloadsLeave",
     [](Install&, Release& v2) {
       v2.add("engine", "engine.7z",
              {{"engine/data.bin", std::string(std::size_t{700} << 10U, '\0')}});
       v2.add("resources", "resources.zip", {{"resources/noise.bin", noise(400U << 10U)}},
              testing::Digest::kMd5, "-mx0")
           .tweak = [](testing::Reply& r, const auto&, std::size_t) { r.header_delay = 300ms; };
       v2.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "2"}});
       return v2.publish("2.0.0");
     },
     "not enough free space in \"$HOME/.local/share/Orbinet Test/com.orbinet.test\": unpacking "
     "\"engine\" needs 720896 bytes beside the ...",
     ".local/share/Orbinet Test", std::nullopt, "size=1m"},
    // Empty files take no block but a file entry each: the disk runs out of those while the
    // tool unpacks.
    {"DiskRunsOutWhileUnpacking",
     [](Install&, Release& v2) {
       testing::ArchiveTree many;
       for (int i = 0; i < 40; ++i)
         many["engine/" + std::to_string(i)] = "";
       v2.add("engine", "engine.7z", many);
       v2.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "2"}});
       return v2.publish("2.0.0");
     },
     "not enough free space in \"$HOME/.local/share/Orbinet Test/com.orbinet.test\": unpacking "
     "\"engine\" ran out of space (4096 bytes needed, ...",
     ".local/share/Orbinet Test/com.orbinet.test", std::nullopt, "size=1m,nr_inodes=24"},
    // The others were unpacked while the engine was still being asked for.
    {"DownloadFailsAfterOthersUnpacked",
     [](Install&, Release& v2) {
       const auto feed = new_version(v2);
       v2.file("engine").tweak = [](testing::Reply& r, const auto&, std::size_t) {
         r.header_delay = 300ms;
         r.status = 404;
       };
       return v2.publish("2.0.0");
     },
     "Download failed: engine.7z: the server answered 404 Not Found"},
    // Its loose file would land among the other components' entries: refused before unpacking.
    {"ComponentWithLooseFiles",
     [](Install&, Release& v2) {
       v2.add("engine", "engine.7z", {{"engine/run.txt", "engine 2"}});
       v2.add("resources", "resources.zip",
              {{"resources/a.png", "png 2"}, {"README.txt", "r"}, {"engine/run.txt", "clash"}});
       v2.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "2"}});
       return v2.publish("2.0.0");
     },
     "the archive \"resources.zip\" of the component \"resources\" holds \"README.txt\", "
     "\"engine\" at its top level; it must hold one folder named \"resources\" (its role) and "
     "nothing beside it"},
    // A mount point cannot be renamed: the second component cannot be moved aside, after the
    // first has been swapped in already.
    {"FailedRename", [](Install&, Release& v2) { return new_version(v2); },
     "Device or resource busy", std::nullopt,
     ".local/share/Orbinet Test/com.orbinet.test/resources"},
};

INSTANTIATE_TEST_SUITE_P(Table, Upgrade, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace orbinet::install
