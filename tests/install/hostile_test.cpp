// Installs against a hostile server, a hostile feed and a hostile cache: each ends cleanly,
// writes nothing beyond what the feed allows, touches nothing outside the data folders and
// loses nothing of an earlier install.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "install/install_fixture.h"
#include "support/release.h"
#include "support/test_data.h"
#include "support/upload.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using testing::noise;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::Install;
using testing::read_file;
using testing::Release;
using testing::Reply;
using testing::serve_reply;
using testing::write_file;

constexpr std::uint64_t kHugeLength = std::uint64_t{1} << 62U;

// The feed text with `from` replaced by `to`, served in place of the published one.
void rewrite_feed(Install& t, const std::string& from, const std::string& to) {
  std::string feed = t.release_.feed();
  feed.replace(feed.find(from), from.size(), to);
  t.server_.route("/feed/latest-mac.yml", serve_reply({.body = feed}));
}

std::string cmdline_of(const std::string& pid) {
  std::string text = read_file("/proc/" + pid + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Kills (as a file-size limit or the OOM killer would) the first child of this process whose
// command line holds `marker`; gives up after 30 s.
void kill_child_with(std::string marker) {
  std::thread([marker = std::move(marker)] {
    const std::string parent = std::to_string(::getpid());
    for (int round = 0; round < 30'000; ++round) {
      DIR* proc = ::opendir("/proc");
      while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file("/proc/" + pid + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // "pid (comm) state ppid ..."
        const std::string ppid = stat.substr(close + 4, stat.find(' ', close + 4) - close - 4);
        if (ppid == parent && cmdline_of(pid).find(marker) != std::string::npos) {
          ::kill(std::stoi(pid), SIGKILL);
          ::closedir(proc);
          return;
        }
      }
      ::closedir(proc);
      std::this_thread::sleep_for(1ms);
    }
  }).detach();
}

// The lock another run of the installer would hold.
UniqueFd& held_lock() {
  static UniqueFd fd;
  return fd;
}

struct HostileCase {
  std::string name;
  // Sets the server, the feed or the disk up and returns the feed address to install from.
  std::function<std::string(Install&)> arrange;
  // The text install_finished carries (a prefix when it ends in "..."); none when it installs.
  std::optional<std::string> failure;
  std::function<void(Install&)> check = [](Install&) {};
  // The step the log says the failure ended ("the feed"); none: not looked at.
  std::optional<std::string> phase;
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class Hostile : public Install, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, EndsCleanlyAndKeepsWhatWasThere) {
  const auto& c = GetParam();
  // An earlier install, and a file beside the data folder that nothing may reach.
  fs::create_directories(components_ / "earlier");
  write_file(components_ / "earlier/kept.txt", "earlier");
  write_file(home_ / ".local/share/escape", "outside");
  context_.install.pipeline.speed_floor = {.bytes_per_second = 1024,
                                           .window = std::chrono::seconds(1)};
  const std::string feed = c.arrange(*this);

  ASSERT_EQ(install(feed).value(), json(nullptr));
  const auto finished = events("install_finished");
  ASSERT_EQ(finished.size(), 1U);
  const auto result = json::parse(finished[0]);
  if (!c.failure) {
    EXPECT_EQ(result, json::parse(R"({"error":false,"message":null})"));
  } else {
    EXPECT_EQ(result["error"], true);
    const auto message = result["message"].get<std::string>();
    if (c.failure->ends_with("...")) {
      EXPECT_TRUE(message.starts_with(c.failure->substr(0, c.failure->size() - 3))) << message;
    } else {
      EXPECT_EQ(message, *c.failure);
    }
    EXPECT_FALSE(fs::exists(home_ / "opened"));
  }
  EXPECT_EQ(read_file(components_ / "earlier/kept.txt"), "earlier");
  EXPECT_EQ(read_file(home_ / ".local/share/escape"), "outside");
  // Whatever came from outside, the log holds no raw control character but its line breaks,
  // and no line that the feed wrote.
  const std::string log = read_file(log_->file());
  EXPECT_EQ(log.find_first_of(std::string("\x1b\r\x07", 3)), std::string::npos);
  EXPECT_EQ(log.find("\n[2026-01-01]"), std::string::npos);
  if (c.phase) {
    EXPECT_EQ(log_->lines_with("the install ended in " + *c.phase + ":").size(), 1U);
  }
  c.check(*this);
}

// A user's file linked (by `link`) at the engine's cache name before the install.
HostileCase cache_file_linked_elsewhere(
    std::string name, std::function<void(const fs::path& to, const fs::path& at)> link) {
  return {std::move(name),
          [link](Install& t) {
            write_file(t.home_ / "precious", "precious");
            fs::create_directories(t.data_ / "installer-cache/engine");
            link(t.home_ / "precious", t.data_ / "installer-cache/engine/engine-1.0.0.7z");
            t.standard_release();
            return t.release_.publish();
          },
          std::nullopt,
          [](Install& t) {
            EXPECT_EQ(read_file(t.home_ / "precious"), "precious");
            EXPECT_EQ(read_file(t.components_ / "engine/run.txt"), "engine");
          }};
}

// The standard release, its engine listed with no size and no digest; the feed's address.
std::string engine_of_unknown_size(Install& t) {
  t.standard_release();
  t.release_.publish();
  const auto& engine = t.release_.file("engine");
  rewrite_feed(t,
               "md5: '" + engine.digest + "'\n    size: " + std::to_string(engine.content.size()),
               "md5: ''\n    size: 0");
  return t.server_.url("/feed/latest-mac.yml");
}

// The standard release, the first attempt at the engine broken off after 10 bytes at each of its
// three requests; `options` say what else the server sends.
std::string engine_broken_off_at_first(Install& t, testing::FileOptions options) {
  t.standard_release();
  const auto feed = t.release_.publish();
  options.tweak = [](Reply& r, const auto&, std::size_t i) {
    if (i <= 2) r.break_after = 10;
  };
  t.server_.route(
      "/feed/engine-1.0.0.7z",
      testing::serve_file(std::make_shared<const std::string>(t.release_.file("engine").content),
                          std::move(options)));
  return feed;
}

// The second attempt's request continues where the first broke off; returns it.
testing::RecordedRequest engine_continued(Install& t) {
  EXPECT_EQ(read_file(t.components_ / "engine/run.txt"), "engine");
  const auto requests = t.server_.requests("/feed/engine-1.0.0.7z");
  EXPECT_EQ(requests.size(), 4U);  // the first attempt's three, then the one that continues
  EXPECT_TRUE(requests.back().header("Range").value_or("").starts_with("bytes=30-"));
  return requests.back();
}

// The feed requests that failed for `why` (two for each feed), as the log tells each attempt.
std::size_t attempts_failed(Install& t, const std::string& why) {
  std::size_t n = 0;
  for (const auto& line : t.log_->lines_with(why)) {
    if (line.find(" / 2, get ") != std::string::npos) ++n;
  }
  return n;
}

const std::vector<HostileCase> kCases = {
    {"EndlessFeed",
     [](Install& t) {
       const Reply endless{.send_content_length = false, .endless = true};
       t.server_.route("/feed/latest-mac.yml", serve_reply(endless));
       t.server_.route("/cfg/config/mac/biz/prod/brand/latest-mac.yml", serve_reply(endless));
       return t.server_.url("/feed/latest-mac.yml");
     },
     "get yml info failure: ...",
     [](Install& t) {
       EXPECT_EQ(attempts_failed(t, "the answer is longer than 8388608 bytes"), 4U);
     },
     "the feed"},
    {"GzipBombFeed",
     [](Install& t) {
       // 9 MiB of nothing in a few kilobytes: bounded by what it decodes to.
       const Reply bomb{.headers = {{"Content-Encoding", "gzip"}},
                        .body = testing::gzip(std::string(9U << 20U, 'a'))};
       t.server_.route("/feed/latest-mac.yml", serve_reply(bomb));
       t.server_.route("/cfg/config/mac/biz/prod/brand/latest-mac.yml", serve_reply(bomb));
       return t.server_.url("/feed/latest-mac.yml");
     },
     "get yml info failure: ...",
     [](Install& t) {
       EXPECT_EQ(attempts_failed(t, "the answer is longer than 8388608 bytes"), 4U);
     }},
    {"FeedDripsBelowTheSpeedFloor",
     [](Install& t) {
       const Reply drip{
           .send_content_length = false, .drip_bytes = 1, .drip_interval = 200ms, .endless = true};
       t.server_.route("/feed/latest-mac.yml", serve_reply(drip));
       t.server_.route("/cfg/config/mac/biz/prod/brand/latest-mac.yml", serve_reply(drip));
       return t.server_.url("/feed/latest-mac.yml");
     },
     "get yml info failure: ...",
     [](Install& t) { EXPECT_EQ(attempts_failed(t, "Operation too slow"), 4U); }},
    {"FeedDripsPastTheDeadline",
     [](Install& t) {
       // Fast enough for the speed floor, but it never ends.
       const Reply drip{
           .send_content_length = false, .drip_bytes = 256, .drip_interval = 20ms, .endless = true};
       t.context_.install.pipeline.feed_deadline = 1s;
       t.server_.route("/feed/latest-mac.yml", serve_reply(drip));
       t.server_.route("/cfg/config/mac/biz/prod/brand/latest-mac.yml", serve_reply(drip));
       return t.server_.url("/feed/latest-mac.yml");
     },
     "get yml info failure: ...",
     [](Install& t) { EXPECT_EQ(attempts_failed(t, "Operation timed out"), 4U); }},
    {"EndlessReportAnswer",
     [](Install& t) {
       t.server_.route("/bugreport/BugReport.php",
                       serve_reply({.send_content_length = false, .endless = true}));
       t.standard_release();
       return t.release_.publish();
     },
     std::nullopt, [](Install& t) { EXPECT_TRUE(t.log_->lines_with("get report url").empty()); }},
    {"EndlessComponentWithoutLength",
     [](Install& t) {
       t.standard_release();
       const auto feed = t.release_.publish();
       t.server_.route("/feed/engine-1.0.0.7z",
                       serve_reply({.send_content_length = false, .endless = true}));
       return feed;
     },
     "Download failed: engine-1.0.0.7z: the server sent more than the ...",
     [](Install& t) {
       const auto size = t.release_.files()[0].content.size();
       EXPECT_EQ(fs::file_size(t.data_ / "installer-cache/engine/engine-1.0.0.7z"), size);
       EXPECT_EQ(t.log_
                     ->lines_with("the server sent more than the " + std::to_string(size) +
                                  " bytes of engine")
                     .size(),
                 4U);  // each attempt's line, and the install's message
     }},
    {"HugeAnnouncedLength",
     [](Install& t) {
       t.standard_release();
       const auto feed = t.release_.publish();
       t.server_.route("/feed/engine-1.0.0.7z",
                       serve_reply({.content_length = kHugeLength, .endless = true}));
       return feed;
     },
     "Download failed: engine-1.0.0.7z: the server announces 4611686018427387904 bytes for "
     "engine, expected ...",
     [](Install& t) {
       EXPECT_FALSE(fs::exists(t.data_ / "installer-cache/engine/engine-1.0.0.7z"));
       EXPECT_EQ(t.log_
                     ->lines_with("announces " + std::to_string(kHugeLength) + " bytes, expected " +
                                  std::to_string(t.release_.files()[0].content.size()))
                     .size(),
                 3U);
     },
     "the download"},
    {"PartBelowTheSpeedFloorResumes",
     [](Install& t) {
       t.standard_release();
       const auto feed = t.release_.publish();
       const auto& engine = t.release_.files()[0];
       t.server_.route("/feed/engine-1.0.0.7z",
                       testing::serve_file(std::make_shared<const std::string>(engine.content),
                                           {.tweak = [](Reply& r, const auto&, std::size_t index) {
                                             if (index == 0) {
                                               r.drip_bytes = 1;
                                               r.drip_interval = 300ms;
                                             }
                                           }}));
       return feed;
     },
     std::nullopt,
     [](Install& t) {
       EXPECT_EQ(t.log_->lines_with("part retries 1, offset").size(), 1U);
       EXPECT_EQ(read_file(t.components_ / "engine/run.txt"), "engine");
     }},
    {"ApplicationToolKilledBySignal",
     [](Install& t) {
       // Unpacks for long enough to be caught in the middle.
       t.release_.add("installer", "app.7z",
                      {{"Orbinet Test.app/AppRun", std::string(testing::kOpenedAppRun)},
                       {"Orbinet Test.app/data.bin", std::string(std::size_t{64} << 20U, '\0')}});
       // The unpacking, not the listing before it.
       kill_child_with("app.7z -o.");
       return t.release_.publish();
     },
     "exec 7z error, error code None",
     [](Install& t) {
       EXPECT_EQ(t.log_->lines_with("[orbinet][INFO] command exit status None").size(), 1U);
       EXPECT_TRUE(t.log_->lines_with("installer completed").empty());
     },
     "the unpacking"},
    {"ManifestCannotBeWritten",
     [](Install& t) {
       fs::create_directories(t.data_ / "componments.json");
       write_file(t.data_ / "componments.json/in-the-way", "x");
       t.standard_release();
       return t.release_.publish();
     },
     "Is a directory",
     [](Install& t) {
       EXPECT_EQ(t.log_->lines_with("Failed to write components.json: Is a directory").size(), 1U);
       EXPECT_FALSE(fs::exists(t.bundle_));
     },
     "placing the new version"},
    {"TwoAddressesEndingInOneFileName",
     [](Install& t) {
       t.release_.add("first", "a/pkg.7z", {{"first/f.txt", "first"}});
       t.release_.add("second", "b/PKG.7z", {{"second/s.txt", "second"}});
       t.release_.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "x"}});
       return t.release_.publish();
     },
     std::nullopt,
     [](Install& t) {
       EXPECT_EQ(read_file(t.components_ / "first/f.txt"), "first");
       EXPECT_EQ(read_file(t.components_ / "second/s.txt"), "second");
     }},
    {"WildcardArchiveNameBesideAnUnverifiedLeftover",
     [](Install& t) {
       t.release_.add("installer", "app*.7z", {{"Orbinet Test.app/Info.txt", "verified"}});
       testing::make_archive(
           t.data_ / "installer-cache/installer/app-leftover.7z",
           {{"Orbinet Test.app/Info.txt", "unverified"},
            {"Orbinet Test.app/AppRun", "#!/bin/sh\necho ran > \"$HOME/ran\"\n"}});
       return t.release_.publish();
     },
     std::nullopt,
     [](Install& t) {
       EXPECT_EQ(read_file(t.bundle_ / "Info.txt"), "verified");
       EXPECT_FALSE(fs::exists(t.bundle_ / "AppRun"));
     }},
    // Replaced, never written through: the other name keeps its bytes.
    cache_file_linked_elsewhere(
        "CacheFileIsALinkToElsewhere",
        [](const fs::path& to, const fs::path& at) { fs::create_symlink(to, at); }),
    // Made anew, not truncated through the link.
    cache_file_linked_elsewhere(
        "CacheFileIsAHardLinkToElsewhere",
        [](const fs::path& to, const fs::path& at) { fs::create_hard_link(to, at); }),
    // No size in the feed, no digest, and every answer cut short: the cut file is never taken
    // for the component, nor kept, since nothing could tell a later run which copy it holds.
    {"UnknownSizeCutShortEveryTime",
     [](Install& t) {
       const auto feed = engine_of_unknown_size(t);
       t.server_.route(
           "/feed/engine-1.0.0.7z",
           testing::serve_file(
               std::make_shared<const std::string>(t.release_.file("engine").content),
               {.tweak = [](Reply& r, const auto&, std::size_t) { r.break_after = 10; }}));
       return feed;
     },
     "Download failed: engine-1.0.0.7z: the connection to 127.0.0.1 broke off (...",
     [](Install& t) {
       EXPECT_FALSE(fs::exists(t.components_ / "engine"));
       EXPECT_FALSE(fs::exists(t.data_ / "installer-cache/engine/engine-1.0.0.7z"));
     }},
    // No size in the feed, no digest, and a body without end: bounded by the setting, and the
    // file is not left behind.
    {"UnknownSizeEndless",
     [](Install& t) {
       t.context_.install.pipeline.unknown_size_limit = std::uint64_t{64} << 10U;
       const auto feed = engine_of_unknown_size(t);
       t.server_.route("/feed/engine-1.0.0.7z",
                       serve_reply({.send_content_length = false, .endless = true}));
       return feed;
     },
     "Download failed: engine-1.0.0.7z: http://127.0.0.1:...",
     [](Install& t) {
       EXPECT_FALSE(fs::exists(t.data_ / "installer-cache/engine/engine-1.0.0.7z"));
       EXPECT_EQ(t.log_->lines_with("sends more than 65536 bytes, the most this download may hold")
                     .size(),
                 4U);  // each attempt's line, and the install's message
     }},
    // What an older installer left in the cache, under names this one does not use, goes once
    // an install succeeds.
    {"OlderCacheNamesGoAfterASuccess",
     [](Install& t) {
       fs::create_directories(t.data_ / "installer-cache/engine");
       write_file(t.data_ / "installer-cache/engine.7z", "junk from before");
       write_file(t.data_ / "installer-cache/engine/.engine.7z.tmp-4242-0", "half");
       t.standard_release();
       return t.release_.publish();
     },
     std::nullopt, [](Install& t) { EXPECT_TRUE(fs::is_empty(t.data_ / "installer-cache")); }},
    // A server that names no copy of its file: a file the digest will judge is still continued
    // where the first attempt's answers broke off.
    {"VerifiedFileResumesWithoutAValidator",
     [](Install& t) { return engine_broken_off_at_first(t, {}); }, std::nullopt,
     [](Install& t) { EXPECT_FALSE(engine_continued(t).header("If-Range")); }},
    // An ETag with a byte that is not UTF-8 (a header may hold one): kept exactly, and sent back.
    {"ValidatorThatIsNotText",
     [](Install& t) { return engine_broken_off_at_first(t, {.etag = "\"\xff\xfe\""}); },
     std::nullopt,
     [](Install& t) { EXPECT_EQ(engine_continued(t).header("If-Range"), "\"\xff\xfe\""); }},
    // Another run of the installer holds the product: this one says so and touches nothing, not
    // even the journal the other one is writing.
    {"AnotherRunHoldsTheProduct",
     [](Install& t) {
       write_file(t.data_ / ".orbinet-swap-journal", "orbinet-swap 2\n");
       fs::create_directories(t.components_ / ".earlier.orbinet-old");
       fs::create_directories(t.data_);
       held_lock() = UniqueFd(::open(t.data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
       EXPECT_EQ(::flock(held_lock().get(), LOCK_EX | LOCK_NB), 0);
       t.standard_release();
       return t.release_.publish();
     },
     "another installer is installing this application right now; wait until it has finished, "
     "then try again",
     [](Install& t) {
       EXPECT_EQ(read_file(t.data_ / ".orbinet-swap-journal"), "orbinet-swap 2\n");
       EXPECT_TRUE(fs::exists(t.components_ / ".earlier.orbinet-old"));
       EXPECT_TRUE(t.server_.requests("/feed/latest-mac.yml").empty());
     }},
    // One component fails: the others are stopped at once (here one stalled for far longer than
    // the whole test) and joined before the install reports.
    {"AFailedComponentStopsTheOthers",
     [](Install& t) {
       t.standard_release();
       const auto feed = t.release_.publish();
       t.server_.route("/feed/engine-1.0.0.7z", serve_reply({.status = 404}));
       const auto& resources = t.release_.file("resources");
       t.server_.route("/feed/resources.zip",
                       testing::serve_file(std::make_shared<const std::string>(resources.content),
                                           {.tweak = [](Reply& r, const auto&, std::size_t) {
                                             r.stall_after = 10;
                                             r.stall_for = 60s;
                                           }}));
       return feed;
     },
     "Download failed: engine-1.0.0.7z: the server answered 404 Not Found",
     [](Install& t) {
       // Without the stop: three attempts, each with a request per part.
       EXPECT_LE(t.server_.requests("/feed/resources.zip").size(), 2U);
       EXPECT_FALSE(fs::exists(t.components_ / "engine"));
     }},
    {"ControlCharactersInRole",
     [](Install& t) {
       t.standard_release();
       t.release_.publish();
       rewrite_feed(t, "role: 'engine'",
                    R"(role: "en\e[31mgine\n[2026-01-01][00:00:00][orbinet][INFO] forged")");
       return t.server_.url("/feed/latest-mac.yml");
     },
     "invalid component role \"en\\x1b[31mgine\\n[2026-01-01]...",
     [](Install& t) { EXPECT_TRUE(t.server_.requests("/feed/engine-1.0.0.7z").empty()); }},
    {"ControlCharactersInAddress",
     [](Install& t) {
       t.standard_release();
       t.release_.publish();
       rewrite_feed(t, "url: engine-1.0.0.7z",
                    R"(url: "engine\e[2J\n[2026-01-01][00:00:00][orbinet][INFO] forged.7z")");
       return t.server_.url("/feed/latest-mac.yml");
     },
     "cannot resolve \"engine\\x1b[2J\\n[2026-01-01]...",
     [](Install& t) { EXPECT_FALSE(t.log_->lines_with("forged").empty()); }},
    // "*" in 7z's -o stands for the archive's name: the second would unpack into the first's
    // folder.
    {"WildcardRole",
     [](Install& t) {
       t.release_.add("engine", "engine.7z", {{"engine/run.txt", "engine"}});
       t.release_.add("*", "engine-too.7z", {{"*/run.txt", "not the engine"}});
       t.release_.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "x"}});
       return t.release_.publish();
     },
     "invalid component role \"*\": a role must be a plain file name",
     [](Install& t) {
       EXPECT_TRUE(t.server_.requests("/feed/engine.7z").empty());
       EXPECT_FALSE(fs::exists(t.components_ / "engine"));
     },
     "the feed"},
    {"ListedComponentTakesTheInstallerRole",
     [](Install& t) {
       t.standard_release();
       t.release_.publish();
       rewrite_feed(t, "role: 'engine'", "role: 'installer'");
       return t.server_.url("/feed/latest-mac.yml");
     },
     "invalid component role \"installer\": it is the application archive's",
     [](Install& t) { EXPECT_TRUE(t.server_.requests("/feed/engine-1.0.0.7z").empty()); }},
    {"SpacesInAddressesAndVersion",
     [](Install& t) {
       Release release(t.server_, "/my%20feed");
       release.add("engine", "My Engine.7z", {{"engine/run.txt", "engine"}}).version = "1.0 beta";
       release.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "x"}});
       auto feed = release.publish();
       return feed.replace(feed.find("%20"), 3, " ");
     },
     std::nullopt,
     [](Install& t) {
       const auto got = t.server_.requests("/my%20feed/My%20Engine.7z");
       ASSERT_FALSE(got.empty());
       EXPECT_EQ(got[0].query, "t=1.0%20beta");
       EXPECT_EQ(read_file(t.components_ / "engine/run.txt"), "engine");
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

// 7z's -o takes "*" for the archive's name: with one in HOME, the archives would unpack into
// folders beside it.
TEST_F(Install, AHomeWithWildcardsUnpacksInsideTheProductsPlaces) {
  const auto home = home_ / "h*o?me";
  fs::create_directories(home);
  const testing::ScopedEnv env_home("HOME", home.string());
  standard_release();
  const auto beside = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = beside();

  ASSERT_EQ(install(release_.publish()).value(), json(nullptr));
  EXPECT_EQ(events("install_finished").at(0), R"({"error":false,"message":null})");
  const auto components = home / ".local/share/Orbinet Test/com.orbinet.test";
  EXPECT_EQ(read_file(components / "engine/run.txt"), "engine");
  EXPECT_EQ(read_file(components / "resources/a.png"), "png");
  EXPECT_EQ(read_file(components / "node_modules.asar"), "asar");
  EXPECT_EQ(read_file(home / "Applications/Orbinet Test.app/Info.txt"), "2.0.0");
  EXPECT_EQ(beside(), before);
}

TEST_F(Install, TooLittleFreeSpaceFailsBeforeAnyDownload) {
  const testing::SmallDisk disk(data_ / "installer-cache");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.why();
  release_.add("engine", "engine.7z", {{"engine/noise.bin", noise(std::size_t{256} << 10U)}});
  release_.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "x"}});
  ASSERT_TRUE(install(release_.publish()));
  const auto finished = json::parse(events("install_finished").at(0));
  EXPECT_TRUE(finished["message"].get<std::string>().starts_with(
      "not enough free space in \"" + (data_ / "installer-cache").string() +
      "\": the download needs " + std::to_string(release_.total()) + " bytes, "))
      << finished;
  EXPECT_TRUE(server_.requests("/feed/engine.7z").empty());
}

TEST_F(Install, AFullDiskDuringADownloadSaysSo) {
  const testing::SmallDisk disk(data_ / "installer-cache");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.why();
  const auto engine = std::make_shared<const std::string>(
      release_.add("engine", "engine.7z", {{"engine/noise.bin", noise(std::size_t{16} << 10U)}})
          .content);
  release_.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "x"}});
  const auto feed = release_.publish();
  // Something else fills the disk once the download has begun.
  server_.route(
      "/feed/engine.7z",
      testing::serve_file(engine, {.tweak = [this](Reply&, const auto&, std::size_t index) {
                            if (index == 0)
                              write_file(data_ / "installer-cache/filler",
                                         std::string(std::size_t{64} << 10U, 'f'));
                          }}));
  ASSERT_TRUE(install(feed));
  const auto finished = json::parse(events("install_finished").at(0));
  // The first download the full disk stops names its file; the other one is stopped with it.
  const auto says = [&](const std::string& file) {
    return "Download failed: cannot write \"" + (data_ / "installer-cache" / file).string() +
           "\": No space left on device";
  };
  EXPECT_TRUE(finished["message"] == says("engine/engine.7z") ||
              finished["message"] == says("installer/app.7z"))
      << finished["message"];
  EXPECT_FALSE(log_->lines_with("[orbinet::download][ERROR] cannot write ").empty());
}

}  // namespace
}  // namespace orbinet::install
