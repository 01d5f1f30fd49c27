// Updates fetch only what changed: a component (or the bundle) installed unchanged, whose files
// all still match what was installed, is kept; anything else is installed again, and what the
// feed no longer lists is removed.
#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "install/install_fixture.h"
#include "util/digest.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::Install;
using testing::read_file;
using testing::Release;

std::string engine_text(int v) {
  return "engine " + std::to_string(v) + std::string(4096, 'e');
}

// A release of three components and the application. `changed` (a role) comes in its second
// version; the others are the very archives of `earlier`, when given.
std::string publish(Release& r, const std::string& feed_version, const std::string& changed = "",
                    bool with_resources = true, Release* earlier = nullptr) {
  const auto v = [&](const std::string& role) { return role == changed ? 2 : 1; };
  r.add("engine", "engine.7z",
        {{"engine/run.txt", engine_text(v("engine"))}, {"engine/lib/x.bin", "x"}})
      .version = v("engine") == 2 ? "1.1.0" : "1.0.0";
  if (with_resources) {
    r.add("resources", "resources.zip",
          {{"resources/a.png", "png " + std::to_string(v("resources"))}})
        .version = v("resources") == 2 ? "1.1.0" : "1.0.0";
  }
  r.add("node_modules", "nm.7z", {{"node_modules.asar_tmp", "asar"}});
  r.add("installer", "app.7z",
        {{"Orbinet Test.app/AppRun", std::string(testing::kOpenedAppRun)},
         {"Orbinet Test.app/Info.txt", feed_version}});
  if (earlier) {
    for (const auto& f : earlier->files()) {
      if (f.role == changed || f.role == "installer" || (!with_resources && f.role == "resources"))
        continue;
      r.file(f.role).content = f.content;
      r.file(f.role).digest = f.digest;
    }
  }
  return r.publish(feed_version);
}

class Update : public Install {
 public:
  // From here on, fetched(), unpacked() and state() tell of the next installs only.
  void mark() {
    requests_seen_ = server_.requests().size();
    lines_seen_ = log_->lines().size();
    events_seen_ = shell_->events().size();
  }
  // The files of release `dir` that the server was asked for, by name.
  std::vector<std::string> fetched(const std::string& dir) const {
    std::vector<std::string> names;
    const auto requests = server_.requests();
    for (std::size_t i = requests_seen_; i < requests.size(); ++i) {
      const auto& r = requests[i];
      if (r.path.starts_with(dir + "/") && !r.path.ends_with(".yml")) {
        const auto name = r.path.substr(dir.size() + 1);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> unpacked() const {
    std::vector<std::string> roles;
    const auto lines = log_->lines();
    for (std::size_t i = lines_seen_; i < lines.size(); ++i) {
      const auto& line = lines[i];
      if (line.find("Extracting file: ") == std::string::npos) continue;
      for (const char* role : {"engine", "resources", "nm"}) {
        const std::string folder = role == std::string("nm") ? "node_modules" : role;
        if (line.find("/installer-cache/" + folder + "/") != std::string::npos) {
          roles.emplace_back(role);
        }
      }
    }
    std::sort(roles.begin(), roles.end());
    return roles;
  }
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  json manifest() const { return json::parse(read_file(data_ / "componments.json")); }
  std::vector<json> state() const {
    std::vector<json> out;
    const auto all = shell_->events();
    for (std::size_t i = events_seen_; i < all.size(); ++i) {
      if (all[i].name == "install_state_changed") out.push_back(json::parse(all[i].payload));
    }
    return out;
  }

 private:
  std::size_t requests_seen_ = 0;
  std::size_t lines_seen_ = 0;
  std::size_t events_seen_ = 0;
};

TEST_F(Update, OnlyTheChangedComponentIsFetchedAndUnpacked) {
  Release v1(server_, "/v1");
  install_ok(publish(v1, "1.0.0"));
  const auto engine_inode = inode(components_ / "engine/run.txt");
  const auto nm_inode = inode(components_ / "node_modules.asar");
  ASSERT_NE(engine_inode, 0U);

  mark();
  Release v2(server_, "/v2");
  install_ok(publish(v2, "2.0.0", "resources", true, &v1));
  // The new resources and the application (its version is the feed's); nothing else.
  EXPECT_EQ(fetched("/v2"), (std::vector<std::string>{"app.7z", "resources.zip"}));
  EXPECT_EQ(unpacked(), (std::vector<std::string>{"resources"}));
  EXPECT_EQ(read_file(components_ / "resources/a.png"), "png 2");
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "2.0.0");
  EXPECT_EQ(inode(components_ / "engine/run.txt"), engine_inode);
  EXPECT_EQ(inode(components_ / "node_modules.asar"), nm_inode);
  // The manifest still describes all three; kept ones count as reused bytes, not downloaded.
  const auto m = manifest();
  EXPECT_EQ(m.size(), 3U);
  EXPECT_EQ(m["resources"]["version"], "1.1.0");
  EXPECT_EQ(m["engine"]["md5"], v2.file("engine").digest);
  std::vector<std::string> installing;
  json last_download;
  for (const auto& event : state()) {
    if (event["state"] == "Downloading") {
      EXPECT_TRUE(installing.empty()) << "Downloading after Installing: " << event;
      last_download = event;
    } else if (event["state"] == "Installing") {
      installing.push_back(event["role"]);
    }
  }
  EXPECT_EQ(last_download["progress"], 100.0);
  EXPECT_EQ(last_download["reused_bytes"],
            v2.file("engine").content.size() + v2.file("node_modules").content.size());
  EXPECT_EQ(installing,
            (std::vector<std::string>{"engine", "resources", "node_modules", "installer"}));

  // The same release once more: nothing at all is fetched, the bundle is kept too.
  mark();
  const auto bundle_inode = inode(bundle_ / "Info.txt");
  install_ok(server_.url("/v2/latest-mac.yml"));
  EXPECT_TRUE(fetched("/v2").empty());
  EXPECT_EQ(inode(bundle_ / "Info.txt"), bundle_inode);
  EXPECT_EQ(manifest(), m);
  EXPECT_TRUE(opened());  // a kept bundle still opens
}

struct Damage {
  std::string name;
  std::function<void(Update&)> apply;
  std::vector<std::string> refetched;  // of /v1
  friend void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }
};

class Damaged : public Update, public ::testing::WithParamInterface<Damage> {};

// A record or manifest that cannot be trusted, or files that changed since they were installed:
// what they concern is installed again, and ends as the release has it.
TEST_P(Damaged, IsInstalledAgain) {
  Release v1(server_, "/v1");
  const auto feed = publish(v1, "1.0.0");
  install_ok(feed);
  GetParam().apply(*this);
  mark();
  install_ok(feed);
  EXPECT_EQ(fetched("/v1"), GetParam().refetched);
  EXPECT_EQ(read_file(components_ / "engine/run.txt"), engine_text(1));
  EXPECT_EQ(read_file(components_ / "engine/lib/x.bin"), "x");
  EXPECT_EQ(read_file(components_ / "resources/a.png"), "png 1");
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "1.0.0");
  EXPECT_EQ(manifest().size(), 3U);
}

const std::vector<std::string> kAll = {"app.7z", "engine.7z", "nm.7z", "resources.zip"};

void edit_record(Update& t, const std::function<void(json&)>& edit) {
  auto doc = json::parse(read_file(t.data_ / "component-files.json"));
  edit(doc);
  testing::write_file(t.data_ / "component-files.json", doc.dump());
}

const std::vector<Damage> kDamages = {
    {"FileChangedSameSize",
     [](Update& t) {
       auto text = engine_text(1);
       text[0] = 'E';
       testing::write_file(t.components_ / "engine/run.txt", text);
     },
     {"engine.7z"}},
    {"FileRemoved",
     [](Update& t) { fs::remove(t.components_ / "engine/lib/x.bin"); },
     {"engine.7z"}},
    {"FileReplacedByALink",
     [](Update& t) {
       fs::remove(t.components_ / "resources/a.png");
       testing::write_file(t.home_ / "a.png", "png 1");
       fs::create_symlink(t.home_ / "a.png", t.components_ / "resources/a.png");
     },
     {"resources.zip"}},
    {"BundleFileChanged",
     [](Update& t) { testing::write_file(t.bundle_ / "Info.txt", "9.9.9"); },
     {"app.7z"}},
    {"RecordMissing", [](Update& t) { fs::remove(t.data_ / "component-files.json"); }, kAll},
    {"RecordMalformed",
     [](Update& t) { testing::write_file(t.data_ / "component-files.json", "{\"format\":1,"); },
     kAll},
    {"RecordOfAnotherFormat", [](Update& t) { edit_record(t, [](json& d) { d["format"] = 2; }); },
     kAll},
    {"RecordWithAWrongShape",
     [](Update& t) {
       edit_record(t, [](json& d) { d["components"]["engine"]["entries"][0]["kind"] = 5; });
     },
     kAll},
    // Its entries name a file outside the component folder that matches: never read as its own.
    {"RecordPointingOutside",
     [](Update& t) {
       testing::write_file(t.data_ / "outside.txt", "out");
       const auto digest = util::calc_sha256_nofollow((t.data_ / "outside.txt").string()).value();
       edit_record(t, [&](json& d) {
         d["components"]["engine"]["entries"] = json::array(
             {{{"path", "../outside.txt"}, {"kind", "file"}, {"size", 3}, {"sha256", digest}}});
       });
     },
     {"engine.7z"}},
    // A folder of the record replaced by a link to a copy elsewhere: not followed.
    {"FolderReplacedByALink",
     [](Update& t) {
       fs::rename(t.components_ / "engine", t.home_ / "engine-copy");
       fs::create_directory_symlink(t.home_ / "engine-copy", t.components_ / "engine");
     },
     {"engine.7z"}},
    {"RecordEditedToAnotherVersion",
     [](Update& t) {
       edit_record(t, [](json& d) { d["components"]["resources"]["version"] = "0.9"; });
     },
     {"resources.zip"}},
    {"ManifestMissing",
     [](Update& t) { fs::remove(t.data_ / "componments.json"); },
     {"engine.7z", "nm.7z", "resources.zip"}},
    {"ManifestMalformed",
     [](Update& t) { testing::write_file(t.data_ / "componments.json", "[1,2"); },
     {"engine.7z", "nm.7z", "resources.zip"}},
    {"Repair", [](Update& t) { t.context_.install.pipeline.repair = true; }, kAll},
};

INSTANTIATE_TEST_SUITE_P(Table, Damaged, ::testing::ValuesIn(kDamages),
                         [](const auto& test) { return test.param.name; });

TEST_F(Update, WhatTheFeedNoLongerListsIsRemoved) {
  Release v1(server_, "/v1");
  install_ok(publish(v1, "1.0.0"));
  testing::write_file(components_ / "user-notes.txt", "not the installer's");
  Release v2(server_, "/v2");
  install_ok(publish(v2, "2.0.0", "", /*with_resources=*/false, &v1));
  EXPECT_FALSE(fs::exists(components_ / "resources"));
  EXPECT_FALSE(manifest().contains("resources"));
  EXPECT_EQ(read_file(components_ / "engine/run.txt"), engine_text(1));
  EXPECT_TRUE(fs::exists(components_ / "node_modules.asar"));
  EXPECT_EQ(read_file(components_ / "user-notes.txt"), "not the installer's");
  for (const auto& entry : fs::directory_iterator(components_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

  // Without the file record, the manifest's location says what to remove.
  Release v3(server_, "/v3");
  install_ok(publish(v3, "3.0.0", "", true, &v2));
  ASSERT_TRUE(fs::exists(components_ / "resources"));
  fs::remove(data_ / "component-files.json");
  Release v4(server_, "/v4");
  install_ok(publish(v4, "4.0.0", "", false, &v3));
  EXPECT_FALSE(fs::exists(components_ / "resources"));
  EXPECT_EQ(read_file(components_ / "user-notes.txt"), "not the installer's");
}

// Archives unpack while a slower file still downloads; the page still sees every Downloading
// event before the first Installing one, and Installing for each component in feed order.
TEST_F(Update, ArchivesUnpackWhileOthersDownloadAndTheEventsKeepTheirOrder) {
  Release v1(server_, "/v1");
  auto& engine = v1.add("engine", "engine.7z", {{"engine/run.txt", engine_text(1)}});
  engine.tweak = [](testing::Reply& r, const auto&, std::size_t) {
    r.header_delay = std::chrono::milliseconds(700);
  };
  v1.add("resources", "resources.zip", {{"resources/a.png", "png 1"}});
  v1.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "1"}});
  install_ok(v1.publish("1.0.0"));
  const auto lines = log_->lines();
  const auto at = [&](const std::string& part) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const auto& l) { return l.find(part) != std::string::npos; }) -
           lines.begin();
  };
  EXPECT_LT(at("Extracting file: " + (data_ / "installer-cache/resources").string()),
            at("end download component engine"));
  EXPECT_LT(at("run installer: "), at("end download component engine"));
  std::vector<std::string> order;
  for (const auto& e : events("install_state_changed")) {
    const auto event = json::parse(e);
    if (event["state"] == "Downloading") {
      EXPECT_TRUE(order.empty()) << e;
    } else if (event["state"] == "Installing") {
      order.push_back(event["role"]);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"engine", "resources", "installer"}));
}

}  // namespace
}  // namespace orbinet::install
