// Whole installs through the install command, against a release on the loopback server.
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/page_events.h"
#include "install/install_fixture.h"
#include "install/manifests.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/headless_shell.h"
#include "support/log_capture.h"
#include "support/release.h"
#include "support/test_data.h"
#include "support/upload.h"
#include "util/dirs.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;
using testing::ArchiveTree;
using testing::Digest;
using testing::read_file;
using testing::Release;
using testing::Reply;
using testing::serve_reply;

using testing::Install;
using testing::kAppId;
using testing::kName;
using testing::spoil;

TEST_F(Install, PlacesEveryComponentAndTheBundleThenOpensTheApp) {
  standard_release();
  const auto feed = release_.publish();
  fs::create_directories(bundle_);
  testing::write_file(bundle_ / "old.txt", "previous version");

  ASSERT_EQ(install(feed).value(), json(nullptr));

  // Events: the stages in order; every Downloading event comes before the first Installing.
  const auto state = events("install_state_changed");
  ASSERT_GE(state.size(), 2U);
  EXPECT_EQ(state[0], R"({"state":"Parsing","role":null,"progress":null,"total_bytes":null})");
  EXPECT_EQ(
      state[1],
      R"({"state":"Downloading","role":null,"progress":0.0,"total_bytes":0,"reused_bytes":0})");
  const auto total = release_.total();
  const auto& files = release_.files();
  const double engine = static_cast<double>(files[0].content.size());
  const double resources = static_cast<double>(files[1].content.size());
  const double support = engine + resources + static_cast<double>(files[2].content.size());
  std::vector<std::string> installing;
  double last_download = -1;
  for (std::size_t i = 2; i < state.size(); ++i) {
    const auto e = json::parse(state[i]);
    if (e["state"] == "Downloading") {
      EXPECT_TRUE(installing.empty()) << "Downloading after Installing: " << state[i];
      EXPECT_EQ(e["total_bytes"], total);
      EXPECT_EQ(e["reused_bytes"], 0);  // nothing lay in the cache
      EXPECT_GE(e["progress"].get<double>(), 0.0);
      EXPECT_LE(e["progress"].get<double>(), 100.0);
      last_download = std::max(last_download, e["progress"].get<double>());
    } else {
      installing.push_back(state[i]);
    }
  }
  EXPECT_EQ(last_download, 100.0);
  const auto support_total = static_cast<std::uint64_t>(support);
  EXPECT_EQ(
      installing,
      (std::vector<std::string>{
          ordered({{"state", "Installing"},
                   {"role", "engine"},
                   {"progress", 0.0},
                   {"total_bytes", support_total}})
              .dump(),
          ordered({{"state", "Installing"},
                   {"role", "resources"},
                   {"progress", engine / support * 90},
                   {"total_bytes", support_total}})
              .dump(),
          ordered({{"state", "Installing"},
                   {"role", "node_modules"},
                   {"progress", (engine + resources) / support * 90},
                   {"total_bytes", support_total}})
              .dump(),
          R"({"state":"Installing","role":"installer","progress":null,"total_bytes":null})"}));
  EXPECT_EQ(events("install_finished"),
            (std::vector<std::string>{R"({"error":false,"message":null})"}));
  EXPECT_EQ(shell_->events().back().name, "install_finished");

  // The installed tree, the bundle, the emptied cache.
  EXPECT_EQ(read_file(components_ / "engine/run.txt"), "engine");
  EXPECT_EQ(read_file(components_ / "resources/a.png"), "png");
  EXPECT_EQ(read_file(components_ / "node_modules.asar"), "asar");
  EXPECT_FALSE(fs::exists(components_ / "node_modules.asar_tmp"));
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "2.0.0");
  EXPECT_FALSE(fs::exists(bundle_ / "old.txt"));
  EXPECT_TRUE(fs::is_empty(data_ / "installer-cache"));
  // Nothing of the staging or of the earlier version is left beside the installed ones.
  for (const auto& dir : {data_, components_, home_ / "Applications"}) {
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }

  const auto manifest = json::parse(read_file(data_ / "componments.json"));
  ASSERT_EQ(manifest.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& f = files[i];
    const auto location =
        f.role == "node_modules" ? components_ / "node_modules.asar" : components_ / f.role;
    EXPECT_EQ(manifest[f.role], json({{"role", f.role},
                                      {"version", "1.0.0"},
                                      {"size", f.content.size()},
                                      {"md5", f.digest},
                                      {"path", location.string()}}))
        << f.role;
  }

  // The app was started after install_finished, by the platform's opener.
  ASSERT_TRUE(opened());
  EXPECT_EQ(read_file(home_ / "opened"), "opened\n");

  const auto apps = (home_ / "Applications").string();
  const auto archive = (data_ / "installer-cache/installer/orbinet%20test-2.0.0.7z").string();
  for (const auto& expected : std::vector<std::string>{
           "[orbinet][INFO] install biz/prod/brand, name: Orbinet Test, com.orbinet.test, feed " +
               feed,
           "[orbinet][INFO] get config finish, version: 2.0.0",
           "[orbinet][DEBUG] total download size: " + std::to_string(total),
           "[orbinet][INFO] Download finished", "[orbinet][INFO] write components.json",
           "[orbinet][INFO] run installer: [\"x\", \"-y\", \"-spd\", \"" + archive +
               "\", \"-o.\"] in \"" + apps + "/.Orbinet Test.app.orbinet-staging\"",
           "[orbinet][INFO] command exit status Some(0)", "[orbinet][INFO] installer completed",
           "[orbinet][DEBUG] Removed installer file"}) {
    EXPECT_EQ(log_->lines_with(expected).size(), 1U) << expected;
  }
  EXPECT_TRUE(server_.requests("/upload").empty());
  EXPECT_TRUE(log_->lines_with("report error to").empty());
}

// Every byte of a release crosses the wire once: no answer is left half-read.
// Servers that encode what they store although it is asked for as stored (`gzip_static always`,
// an object uploaded with Content-Encoding): a whole answer is decoded and checked as the file
// it is, and so is the feed.
TEST_F(Install, AnEncodedAnswerIsDecoded) {
  standard_release();
  const auto feed = release_.publish();
  const Reply gzipped{.headers = {{"Content-Encoding", "gzip"}}};
  auto encoded_feed = gzipped;
  encoded_feed.body = testing::gzip(release_.feed());
  server_.route("/feed/latest-mac.yml", serve_reply(encoded_feed));
  const auto& engine = release_.file("engine");
  auto encoded_engine = gzipped;
  encoded_engine.body = testing::gzip(engine.content);
  ASSERT_NE(encoded_engine.body.size(), engine.content.size());
  server_.route("/feed/" + engine.file, serve_reply(encoded_engine));

  ASSERT_EQ(install(feed).value(), json(nullptr));
  EXPECT_EQ(json::parse(events("install_finished").at(0)),
            json::parse(R"({"error":false,"message":null})"));
  EXPECT_EQ(read_file(components_ / "engine/run.txt"), "engine");
  for (const auto& path : {"/feed/latest-mac.yml", "/feed/engine-1.0.0.7z"}) {
    ASSERT_FALSE(server_.requests(path).empty()) << path;
    EXPECT_EQ(server_.requests(path)[0].header("Accept-Encoding"), "identity") << path;
  }
}

TEST_F(Install, TheServerSendsEachByteOfTheReleaseOnce) {
  standard_release();
  release_.add("media", "media.7z", {{"media/big.bin", *testing::pattern(6'000'000)}}, Digest::kMd5,
               "-mx0");
  release_.add("docs", "docs.7z", {{"docs/guide.bin", *testing::pattern(3'000'000)}},
               Digest::kSha512, "-mx0");
  const auto feed = release_.publish();
  ASSERT_EQ(install(feed).value(), json(nullptr));
  const auto release = release_.total();
  EXPECT_LE(server_.bytes_sent(), release + release / 100 + release_.feed().size())
      << "the release holds " << release << " bytes";
}

// While the feed is read, connections to its server are opened for the files that follow it
// (its own goes back to the pool as well): four files find theirs ready, none waits for one.
TEST_F(Install, TheFilesFindConnectionsOpenedWhileTheFeedWasRead) {
  standard_release();
  const auto feed = release_.publish();
  // Slow enough that the connections opened beside it are ready before it ends, on a loaded
  // machine too.
  server_.route("/feed/latest-mac.yml",
                serve_reply({.body = release_.feed(), .header_delay = 1000ms}));
  ASSERT_TRUE(install(feed));
  ASSERT_EQ(json::parse(events("install_finished").at(0))["error"], false);
  const auto heads = server_.heads();
  ASSERT_EQ(heads.size(), std::size_t{kWarmConnections});
  std::set<std::size_t> ready;
  for (const auto& head : heads) {
    EXPECT_EQ(head.path, "/feed/latest-mac.yml");
    ready.insert(head.connection);
  }
  std::size_t files = 0;
  for (const auto& request : server_.requests()) {
    if (request.path.ends_with(".yml") || !request.path.starts_with("/feed/")) {
      ready.insert(request.connection);
    }
  }
  for (const auto& request : server_.requests()) {
    if (request.path.ends_with(".yml") || !request.path.starts_with("/feed/")) continue;
    ++files;
    EXPECT_TRUE(ready.contains(request.connection)) << request.path << " on a new connection";
  }
  EXPECT_EQ(files, 4U);
}

// A Retry after one component came wrong fetches only that one again: the files already
// verified are taken from the cache, and count as downloaded from the first progress event on.
TEST_F(Install, ARetryFetchesOnlyWhatFailedBefore) {
  standard_release();
  const std::string good = release_.file("resources").content;
  release_.file("resources").content = spoil(good);
  const auto feed = release_.publish();
  ASSERT_TRUE(install(feed));
  ASSERT_EQ(json::parse(events("install_finished").at(0))["message"],
            "Download failed: resources.zip: its digest is not the one the feed gives");
  const auto first = server_.requests().size();

  release_.file("resources").content = good;
  (void)release_.publish();
  ASSERT_TRUE(install(feed));
  ASSERT_EQ(json::parse(events("install_finished").at(1))["error"], false);
  std::vector<std::string> fetched;
  const auto all = server_.requests();
  for (auto i = first; i < all.size(); ++i) {
    if (all[i].path.starts_with("/feed/")) fetched.push_back(all[i].path);
  }
  EXPECT_EQ(fetched, (std::vector<std::string>{"/feed/latest-mac.yml", "/feed/resources.zip"}));
  EXPECT_EQ(read_file(components_ / "resources/a.png"), "png");
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "2.0.0");
  EXPECT_EQ(log_->lines_with("engine already downloaded").size(), 1U);
  // What the cache held counts apart, so that a speed leaves it out: at least the engine, never
  // the file fetched again.
  const auto state = events("install_state_changed");
  const auto last_download = std::find_if(state.rbegin(), state.rend(), [](const auto& e) {
    return json::parse(e)["state"] == "Downloading";
  });
  ASSERT_NE(last_download, state.rend());
  const auto reused = json::parse(*last_download)["reused_bytes"].get<std::uint64_t>();
  EXPECT_GE(reused, release_.file("engine").content.size());
  EXPECT_LE(reused, release_.total() - good.size());
}

TEST_F(Install, AnEmptyFeedAddressFallsBackToTheConfigurationServer) {
  Release fallback(server_, "/cfg/config/mac/biz/prod/brand");
  fallback.add("installer", "app.zip", {{"Orbinet Test.app/Info.txt", "cfg"}});
  fallback.publish();
  ASSERT_TRUE(install(""));
  EXPECT_EQ(events("install_finished"),
            (std::vector<std::string>{R"({"error":false,"message":null})"}));
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "cfg");
  EXPECT_TRUE(fs::exists(data_ / "componments.json"));
  EXPECT_EQ(read_file(data_ / "componments.json"), "{}");
  // No support components: no per-component events, only the installer's.
  EXPECT_EQ(events("install_state_changed").back(),
            R"({"state":"Installing","role":"installer","progress":null,"total_bytes":null})");
}

TEST_F(Install, ASecondInstallWhileOneRunsResolvesAtOnceAndCausesNothing) {
  release_.add("installer", "app.zip", {{"Orbinet Test.app/Info.txt", "x"}});
  release_.feed_delay = 800ms;
  const auto feed = release_.publish();
  std::promise<void> first_done;
  // The first install holds the flag once it says it is parsing.
  auto parsing = std::make_shared<std::promise<void>>();
  shell_->set_listener([parsing](std::string_view event, const std::string&) mutable {
    if (parsing && event == app::kInstallStateChanged) {
      parsing->set_value();
      parsing.reset();
    }
  });
  auto claimed = parsing->get_future();
  const json args = {{"name", kName},     {"appId", kAppId},   {"feedUrl", feed},
                     {"business", "biz"}, {"product", "prod"}, {"brand", "brand"}};
  app::dispatch("install", args, context_, [&](Result<json>) { first_done.set_value(); });
  ASSERT_EQ(claimed.wait_for(30s), std::future_status::ready);

  EXPECT_EQ(install(feed).value(), json(nullptr));
  EXPECT_TRUE(events("install_finished").empty());  // the first one is still running

  ASSERT_EQ(first_done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(events("install_finished").size(), 1U);
  EXPECT_EQ(log_->lines_with("[orbinet][INFO] install biz/prod/brand").size(), 1U);
  EXPECT_EQ(server_.requests("/feed/latest-mac.yml").size(), 1U);
  EXPECT_EQ(server_.requests("/bugreport/BugReport.php").size(), 1U);
  // Once it has ended, the next install is accepted again.
  ASSERT_TRUE(install(feed));
  EXPECT_EQ(events("install_finished").size(), 2U);
}

// Quitting stops a running install at once: its transfers end and its tasks are joined, while
// the process still ends after the quit delay.
TEST_F(Install, QuittingStopsTheRunningInstallAtOnce) {
  std::promise<int> exited;
  auto shell = std::make_shared<testing::HeadlessShell>([&](int s) { exited.set_value(s); });
  context_.app = shell;
  context_.quit_delay = 100ms;
  standard_release();
  const auto feed = release_.publish();
  const auto& engine = release_.file("engine");
  auto asked = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  server_.route("/feed/engine-1.0.0.7z",
                testing::serve_file(std::make_shared<const std::string>(engine.content),
                                    {.tweak = [asked, once](Reply& r, const auto&, std::size_t) {
                                      r.stall_after = 10;  // far longer than the test
                                      r.stall_for = 60s;
                                      std::call_once(*once, [&] { asked->set_value(); });
                                    }}));
  auto stalled = asked->get_future();
  const json args = {{"name", kName},     {"appId", kAppId},   {"feedUrl", feed},
                     {"business", "biz"}, {"product", "prod"}, {"brand", "brand"}};
  app::dispatch("install", args, context_, [](Result<json>) {});
  ASSERT_EQ(stalled.wait_for(30s), std::future_status::ready);

  app::dispatch("quit_app", json::object(), context_, [](Result<json>) {});
  // The install's tasks end: without the stop, the stalled part would wait out its read timeout
  // and try twice more.
  testing::block_on(context_.installs->join());
  EXPECT_EQ(server_.requests("/feed/engine-1.0.0.7z").size(), 1U);  // the one that stalled
  EXPECT_FALSE(fs::exists(bundle_));
  // Undone before the install ended, not left to a destructor.
  EXPECT_FALSE(fs::exists(components_ / ".orbinet-staging"));
  EXPECT_FALSE(fs::exists(home_ / "Applications/.Orbinet Test.app.orbinet-staging"));
  ASSERT_EQ(exited.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(shell->main_window_closed());
}

// Quitting joins the install before the process ends: when the exit is reached, the stopped
// install has removed its staging and let go of its lock.
TEST_F(Install, QuittingJoinsTheInstallBeforeTheExit) {
  struct AtExit {
    bool joined = false;
    bool staged = false;
    bool locked = false;
  };
  std::promise<AtExit> exited;
  const auto staging = components_ / ".orbinet-staging";
  auto shell = std::make_shared<testing::HeadlessShell>([&](int) {
    const auto lock = platform::try_lock_folder(data_);
    exited.set_value({.joined = testing::block_on(
                          context_.installs->join_until(std::chrono::steady_clock::now())),
                      .staged = fs::exists(staging),
                      .locked = !lock || !lock->has_value()});
  });
  context_.app = shell;
  // Long enough for a loaded machine: what the install still does when it passes is let go.
  context_.quit_delay = 1s;
  standard_release();
  auto asked = testing::hold_back(release_.file("engine"));
  const auto feed = release_.publish();
  const json args = {{"name", kName},     {"appId", kAppId},   {"feedUrl", feed},
                     {"business", "biz"}, {"product", "prod"}, {"brand", "brand"}};
  app::dispatch("install", args, context_, [](Result<json>) {});
  ASSERT_EQ(asked.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(fs::exists(staging));

  app::dispatch("quit_app", json::object(), context_, [](Result<json>) {});
  auto at_exit = exited.get_future();
  ASSERT_EQ(at_exit.wait_for(30s), std::future_status::ready);
  const auto seen = at_exit.get();
  EXPECT_TRUE(seen.joined);
  EXPECT_FALSE(seen.staged);
  EXPECT_FALSE(seen.locked);
}

TEST_F(Install, AFailureBeforeTheReportAddressIsKnownSendsNoReport) {
  server_.route("/bugreport/BugReport.php", serve_reply({.body = R"({"version":2,"server_url":")" +
                                                                 server_.url("/upload") + "\"}",
                                                         .header_delay = 1s}));
  server_.route("/bad/latest-mac.yml", serve_reply({.body = "not: [a feed"}));
  ASSERT_TRUE(install(server_.url("/bad/latest-mac.yml")));
  EXPECT_EQ(events("install_finished").size(), 1U);
  EXPECT_TRUE(log_->lines_with("get report url").empty());
  // The request belongs to the install: it was stopped and joined before the install ended, so
  // its answer is never taken in and nothing is sent.
  EXPECT_EQ(server_.requests("/bugreport/BugReport.php").size(), 1U);
  EXPECT_TRUE(log_->lines_with("success get bug report config").empty());
  EXPECT_TRUE(server_.requests("/upload").empty());
  EXPECT_TRUE(log_->lines_with("report error to").empty());
}

// The opened application starts with its standard streams alone: none of the installer's
// connections, files or pipes (the test's own server, open in this process, among them).
TEST_F(Install, TheOpenedApplicationHoldsNoneOfTheInstallersDescriptors) {
  // It lists what it holds, "<fd> <target>" a line, leaving out what `ls` opens for the listing,
  // before it marks that it was opened.
  release_.add(
      "installer", "app.7z",
      {{"Orbinet Test.app/AppRun",
        "#!/bin/sh\nls -l /proc/self/fd | sed -n 's/.* \\([0-9]*\\) -> \\(.*\\)/\\1 \\2/p' "
        "| grep -v ' /proc/[0-9]*/fd$' > \"$HOME/fds\"\n" +
            std::string(testing::kOpenedAppRun.substr(10))}});
  ASSERT_TRUE(install(release_.publish()));
  ASSERT_TRUE(opened());
  std::istringstream lines(read_file(home_ / "fds"));
  std::vector<std::string> fds;
  for (std::string line; std::getline(lines, line);)
    fds.push_back(line.substr(0, line.find(' ')));
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << read_file(home_ / "fds");
}

// A bundle without an AppRun goes to the opener the settings name, never to one found on PATH;
// an opener that is missing is named in the log.
TEST_F(Install, ABundleWithoutAnAppRunGoesToTheNamedOpenerOnly) {
  for (const auto& [name, script] :
       {std::pair{"bin/xdg-open", "touch \"$HOME/decoy-ran\""},
        std::pair{"opener/xdg-open", "printf '%s' \"$1\" > \"$HOME/opened-with\""}}) {
    fs::create_directories((home_ / name).parent_path());
    testing::write_file(home_ / name, "#!/bin/sh\n" + std::string(script) + "\n");
    fs::permissions(home_ / name, fs::perms::owner_all);
  }
  const testing::ScopedEnv path("PATH", (home_ / "bin").string() + ":" + std::getenv("PATH"));
  release_.add("installer", "app.zip", {{"Orbinet Test.app/Info.txt", "2.0.0"}});
  const auto feed = release_.publish();

  const auto missing = home_ / "missing/xdg-open";
  context_.install.pipeline.helpers.open = missing;
  ASSERT_EQ(install(feed).value(), json(nullptr));
  EXPECT_EQ(
      log_->lines_with("cannot run " + missing.string() + ": No such file or directory").size(),
      1U);

  context_.install.pipeline.helpers.open = home_ / "opener/xdg-open";
  ASSERT_EQ(install(feed).value(), json(nullptr));
  EXPECT_EQ(read_file(home_ / "opened-with"), bundle_.string());
  EXPECT_FALSE(fs::exists(home_ / "decoy-ran"));
}

TEST_F(Install, FinishedComesAfterTheUploadOnFailureAndBeforeTheAppOpensOnSuccess) {
  std::vector<std::string> seen_at_finish;
  shell_->set_listener([&](std::string_view event, const std::string&) {
    if (event != "install_finished") return;
    seen_at_finish.push_back(std::to_string(server_.requests("/upload").size()) + " uploads, " +
                             (fs::exists(home_ / "opened") ? "opened" : "not opened"));
  });
  server_.route("/upload", serve_reply({.body = "ok", .header_delay = 300ms}));
  release_.add("installer", "app.7z",
               {{"Orbinet Test.app/AppRun", std::string(testing::kOpenedAppRun)}});
  release_.feed_delay = 300ms;
  const auto feed = release_.publish();
  server_.route("/broken/latest-mac.yml",
                serve_reply({.body = "version: 1\n", .header_delay = 300ms}));

  ASSERT_TRUE(install(server_.url("/broken/latest-mac.yml")));
  EXPECT_EQ(log_->lines_with("report data sent successfully!").size(), 1U);
  ASSERT_TRUE(install(feed));

  EXPECT_EQ(seen_at_finish,
            (std::vector<std::string>{"1 uploads, not opened", "1 uploads, not opened"}));
  EXPECT_TRUE(opened());
}

constexpr uid_t kNobody = 65534;

// Installs as a user who is not the administrator: as root, the home goes to "nobody" and the
// install runs as it, so that what root owns is not the user's. Tests that need an entry the user
// does not own skip without root.
class AsAUser : public Install {
 protected:
  void SetUp() override {
    Install::SetUp();
    // The administrator's prompt is named by its path; a "pkexec" earlier on PATH is a decoy.
    fs::create_directories(home_ / "bin");
    testing::write_file(home_ / "bin/pkexec", "#!/bin/sh\ntouch \"$HOME/decoy-ran\"\nexit 126\n");
    fs::permissions(home_ / "bin/pkexec", fs::perms::all);
    path_.emplace("PATH", (home_ / "bin").string() + ":" + std::getenv("PATH"));
    context_.install.pipeline.helpers.elevate = home_ / "sbin/pkexec";
  }
  // The stand-in prompt records its arguments, writes `says` and refuses.
  void refusing_prompt(const std::string& says) {
    fs::create_directories(home_ / "sbin");
    testing::write_file(
        home_ / "sbin/pkexec",
        "#!/bin/sh\nprintf '%s|' \"$@\" > \"$HOME/pkexec-args\"\n" + says + "exit 126\n");
    fs::permissions(home_ / "sbin/pkexec", fs::perms::all);
  }
  // Hands the home to "nobody" when run as root; false when "nobody" cannot run the archive tool
  // beside this binary (a checkout below a private folder, as mktemp -d makes).
  bool hand_over_home() {
    if (!root_) return true;
    const auto tool = platform::executable_dir().value() / "7z";
    if (::seteuid(kNobody) != 0) return false;
    const bool reachable = ::faccessat(AT_FDCWD, tool.c_str(), X_OK, AT_EACCESS) == 0;
    if (::seteuid(0) != 0 || !reachable) return false;
    for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
      if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return false;
    }
    fs::permissions(home_.path(), fs::perms::owner_all | fs::perms::group_exec |
                                      fs::perms::others_exec | fs::perms::others_read);
    return ::chown(home_.path().c_str(), kNobody, kNobody) == 0;
  }
  Result<json> install_as_user(const std::string& feed) {
    if (root_ && ::seteuid(kNobody) != 0) return make_error("cannot become nobody");
    auto answer = install(feed);
    if (root_ && ::seteuid(0) != 0) return make_error("cannot become root again");
    return answer;
  }
  // The earlier bundle: 40 files, half of them in Contents/, a few in Contents/Resources/.
  std::map<std::string, std::string> earlier_bundle() {
    fs::create_directories(bundle_ / "Contents/Resources");
    testing::write_file(bundle_ / "Contents/Resources/icon.png", "icon");
    for (int i = 0; i < 20; ++i) {
      testing::write_file(bundle_ / ("file" + std::to_string(i) + ".txt"),
                          "old " + std::to_string(i));
      testing::write_file(bundle_ / ("Contents/part" + std::to_string(i)),
                          "contents " + std::to_string(i));
    }
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(bundle_))
      files[e.path().string()] = e.is_directory() ? "dir" : read_file(e.path());
    return files;
  }
  const bool root_ = ::geteuid() == 0;
  std::optional<testing::ScopedEnv> path_;
};

// An earlier bundle that this user may move aside but not remove whole: the administrator's
// rights are asked for before the update is committed, so a refused prompt leaves the earlier
// bundle whole, byte for byte.
struct PromptCase {
  std::string name;
  // Gives the administrator (root) some of the earlier bundle at `bundle`, and takes it back.
  std::function<void(const fs::path& bundle)> protect;
  std::function<void(const fs::path& bundle)> unprotect;
  std::string prompt_says;  // what the refusing prompt writes to its standard error
  std::string message;      // install_finished's message; "<aside>" stands for the old bundle aside
  friend void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }
};

class AdministratorPrompt : public AsAUser, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(AdministratorPrompt, RefusedLeavesTheEarlierBundleWhole) {
  const auto& c = GetParam();
  if (!root_) GTEST_SKIP() << "only the administrator can own what the user does not";
  const auto before = earlier_bundle();
  refusing_prompt(c.prompt_says);
  release_.add("installer", "app.zip", {{"Orbinet Test.app/Info.txt", "new"}});
  release_.feed_delay = 300ms;
  const auto feed = release_.publish();
  if (!hand_over_home()) GTEST_SKIP() << "\"nobody\" cannot run the archive tool in this checkout";
  c.protect(bundle_);

  const auto answer = install_as_user(feed);

  c.unprotect(bundle_);
  ASSERT_TRUE(answer);
  const auto aside = (home_ / "Applications/.Orbinet Test.app.orbinet-old").string();
  auto message = c.message;
  if (const auto at = message.find("<aside>"); at != std::string::npos) {
    message.replace(at, 7, aside);
  }
  EXPECT_EQ(events("install_finished"),
            (std::vector<std::string>{json{{"error", true}, {"message", message}}.dump()}));
  EXPECT_EQ(read_file(home_ / "pkexec-args"), "/bin/sh|-c|/bin/rm -rf '" + aside + "'|");
  EXPECT_FALSE(fs::exists(home_ / "decoy-ran"));
  std::map<std::string, std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(bundle_))
    after[e.path().string()] = e.is_directory() ? "dir" : read_file(e.path());
  EXPECT_EQ(after, before);
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "Applications"), fs::directory_iterator()),
            1);
  EXPECT_EQ(server_.requests("/upload").size(), 1U);
}

// Gives `path` (and, with `tree`, everything in it) to root; back to "nobody" with `undo`.
void give_to_root(const fs::path& path, bool tree, bool undo = false) {
  const uid_t owner = undo ? kNobody : 0;
  if (tree) {
    for (const auto& e : fs::recursive_directory_iterator(path))
      ASSERT_EQ(::lchown(e.path().c_str(), owner, owner), 0);
  }
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

const std::vector<PromptCase> kPromptCases = {
    {"BundleOwnedByTheAdministrator", [](const fs::path& bundle) { give_to_root(bundle, true); },
     [](const fs::path& bundle) { give_to_root(bundle, true, true); },
     "echo 'Request dismissed' >&2\n", "Request dismissed\n"},
    // The bundle is the user's, but one folder inside it is not: removing the bundle would stop
    // half-way.
    {"FolderInsideOwnedByTheAdministrator",
     [](const fs::path& bundle) { give_to_root(bundle / "Contents", false); },
     [](const fs::path& bundle) { give_to_root(bundle / "Contents", false, true); },
     "echo 'Request dismissed' >&2\n", "Request dismissed\n"},
    // A prompt that says nothing: the message says what was refused, and how.
    {"RefusedWithoutAWord",
     [](const fs::path& bundle) { give_to_root(bundle / "Contents/Resources", false); },
     [](const fs::path& bundle) { give_to_root(bundle / "Contents/Resources", false, true); }, "",
     "the command /bin/rm -rf '<aside>' run as administrator ended with exit status 126"},
};

INSTANTIATE_TEST_SUITE_P(Table, AdministratorPrompt, ::testing::ValuesIn(kPromptCases),
                         [](const auto& test) { return test.param.name; });

// Read-only folders of the user's own in the earlier bundle (the bundle itself among them) are
// the user's to open up: the update goes in without the administrator's prompt.
TEST_F(AsAUser, ReadOnlyFoldersOfTheUsersOwnAskForNoAdministrator) {
  earlier_bundle();
  refusing_prompt("echo 'Request dismissed' >&2\n");
  release_.add("installer", "app.zip", {{"Orbinet Test.app/Info.txt", "new"}});
  const auto feed = release_.publish();
  if (!hand_over_home()) GTEST_SKIP() << "\"nobody\" cannot run the archive tool in this checkout";
  for (const auto* folder : {"Contents/Resources", "Contents", ""}) {
    fs::permissions(bundle_ / folder, fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  }

  const auto answer = install_as_user(feed);

  ASSERT_TRUE(answer);
  EXPECT_EQ(events("install_finished"),
            std::vector<std::string>{R"({"error":false,"message":null})"});
  EXPECT_FALSE(fs::exists(home_ / "pkexec-args"));
  EXPECT_FALSE(fs::exists(home_ / "decoy-ran"));
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "new");
  EXPECT_FALSE(fs::exists(home_ / "Applications/.Orbinet Test.app.orbinet-old"));
}

// An earlier bundle that cannot be removed after the commit (a mount point inside it): the update
// stays, the leftover is only a warning, and a later run removes it.
TEST_F(Install, AnEarlierBundleLeftAfterTheCommitIsRemovedLater) {
  fs::create_directories(bundle_);
  testing::write_file(bundle_ / "Info.txt", "old");
  std::optional<testing::SmallDisk> disk(bundle_ / "mounted");
  if (!disk->mounted()) GTEST_SKIP() << "cannot mount here: " << disk->why();
  standard_release();
  const auto feed = release_.publish();
  const auto aside = home_ / "Applications/.Orbinet Test.app.orbinet-old";

  ASSERT_EQ(install(feed).value(), json(nullptr));

  ::umount2((aside / "mounted").c_str(), MNT_DETACH);
  EXPECT_EQ(events("install_finished").back(), R"({"error":false,"message":null})");
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "2.0.0");
  EXPECT_EQ(log_->lines_with("could not remove the earlier version's").size(), 1U);
  ASSERT_TRUE(fs::exists(aside));

  ASSERT_EQ(install(feed).value(), json(nullptr));
  EXPECT_EQ(events("install_finished").back(), R"({"error":false,"message":null})");
  EXPECT_FALSE(fs::exists(aside));
  EXPECT_EQ(read_file(bundle_ / "Info.txt"), "2.0.0");
}

// Packs small, unpacks to a megabyte: refused by its listing, before the tool writes a byte.
TEST_F(Install, AnArchiveLargerUnpackedThanTheDiskIsRefusedBeforeUnpacking) {
  const testing::SmallDisk disk(home_ / "Applications");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.why();
  release_.add("installer", "app.7z", {{"Orbinet Test.app/data.bin", std::string(1 << 20, '\0')}});
  release_.feed_delay = 300ms;
  ASSERT_TRUE(install(release_.publish()));
  // The bundle's folder and its file, in whole blocks.
  EXPECT_EQ(events("install_finished"),
            (std::vector<std::string>{json({{"error", true},
                                            {"message", "not enough free space in \"" +
                                                            (home_ / "Applications").string() +
                                                            "\": unpacking the application needs "
                                                            "1052672 bytes, 65536 bytes are free"}})
                                          .dump()}));
  EXPECT_TRUE(log_->lines_with("run installer:").empty());
  EXPECT_EQ(log_->lines_with("[orbinet][INFO] installer completed").size(), 0U);
  EXPECT_EQ(fs::space(home_ / "Applications").available, std::uintmax_t{64} << 10U);
}

struct FailureCase {
  std::string name;
  // Prepares the release (or breaks something) and returns the feed address to install from.
  std::function<std::string(Install&)> arrange;
  std::string message;  // the text install_finished carries (a prefix when it ends in "...")
  std::string log_line;
  bool reported = true;  // whether the report address is known when the install fails
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class InstallFailure : public Install, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFailure, EndsWithOneFinishedEventAndOneReport) {
  const auto& c = GetParam();
  fs::create_directories(home_ / ".local/share");
  testing::write_file(home_ / ".local/share/escape", "outside");
  // A slow feed lets the report address arrive before the install can fail.
  release_.feed_delay = 300ms;
  const std::string feed = c.arrange(*this);

  ASSERT_EQ(install(feed).value(), json(nullptr));

  const auto finished = events("install_finished");
  ASSERT_EQ(finished.size(), 1U);
  const auto result = json::parse(finished[0]);
  EXPECT_EQ(result["error"], true);
  const auto message = result["message"].get<std::string>();
  if (c.message.ends_with("...")) {
    EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << message;
  } else {
    EXPECT_EQ(message, c.message);
  }
  EXPECT_EQ(shell_->events().back().name, "install_finished");
  EXPECT_EQ(log_->lines_with("[orbinet][ERROR] failed to install app: " + message).size(), 1U);
  if (!c.log_line.empty()) {
    EXPECT_EQ(log_->lines_with(c.log_line).size(), 1U) << c.log_line;
  }
  EXPECT_FALSE(fs::exists(bundle_));
  EXPECT_FALSE(fs::exists(home_ / ".local/share/applications"));  // no menu entry either
  EXPECT_EQ(read_file(home_ / ".local/share/escape"), "outside");

  const auto uploads = server_.requests("/upload");
  if (!c.reported) return;
  ASSERT_EQ(uploads.size(), 1U);
  const auto parts = testing::parse_multipart(uploads[0]);
  std::vector<std::string> names;
  for (const auto& p : parts) {
    const auto at = p.head.find("name=\"") + 6;
    names.push_back(p.head.substr(at, p.head.find('"', at) - at));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"app_id", "app_detail_name", "app_version", "email",
                                             "error_code", "os_type", "guid", "uid", "upload1"}));
  ASSERT_EQ(parts.size(), 9U);
  EXPECT_EQ(parts[0].body, "com.orbinet.test.installer");
  EXPECT_EQ(parts[1].body, kName);
  EXPECT_EQ(parts[2].body, "1.1.3");
  EXPECT_NE(parts[8].head.find("filename=\"com.orbinet.test.installer-mac.zip\""),
            std::string::npos);
  const auto log = testing::gunzip(parts[8].body);
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("failed to install app: " + message), std::string::npos);
  EXPECT_NE(log->find("report error to " + server_.url("/upload")), std::string::npos);
}

// A component archive with a valid signature and a digest that matches its spoiled bytes.
void add_spoiled(Release& release, const std::string& role, const std::string& file,
                 const ArchiveTree& tree) {
  auto& f = release.add(role, file, tree);
  f.content = spoil(f.content);
  f.digest = testing::digest_of(f.content, role == "installer" ? Digest::kSha512 : Digest::kMd5);
}

const std::vector<FailureCase> kFailures = {
    {"BadFeed",
     [](Install& t) {
       t.server_.route("/bad/latest-mac.yml",
                       serve_reply({.body = "version: 1\nfiles: []\n", .header_delay = 300ms}));
       return t.server_.url("/bad/latest-mac.yml");
     },
     "missing field `componments`...", "[orbinet][ERROR] Failed to parse yml: missing field"},
    {"UnreachableServers",
     [](Install& t) {
       t.context_.install.pipeline.config_origin = "http://127.0.0.1:1";
       return std::string("http://127.0.0.1:1/latest-mac.yml");
     },
     "get yml info failure: http://127.0.0.1:1/latest-mac.yml could not be read: 127.0.0.1 could "
     "not be reached (Failed to connect to 127.0.0.1 port 1...",
     "[orbinet::parser][INFO] try to use http://127.0.0.1:1/config/mac/", false},
    {"UnwritableDataDirectory",
     [](Install& t) {
       testing::write_file(t.home_ / "data-is-a-file", "x");
       ::setenv("XDG_DATA_HOME", (t.home_ / "data-is-a-file").c_str(), 1);
       t.standard_release();
       return t.release_.publish();
     },
     "cannot create the folder \"...", ""},
    {"DigestNeverMatches",
     [](Install& t) {
       t.standard_release();
       t.release_.add("fonts", "fonts.zip", {{"fonts/a", "a"}}).digest =
           "0123456789abcdef0123456789abcdef";
       return t.release_.publish();
     },
     "Download failed: fonts.zip: its digest is not the one the feed gives",
     "[orbinet][INFO] Download finished"},
    // Its digest is the feed's, but 7z cannot list it: refused with the listing's complaint,
    // never unpacked on the chance.
    {"CorruptComponent",
     [](Install& t) {
       add_spoiled(t.release_, "engine", "engine.7z", {{"engine/a", "a"}});
       t.release_.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "x"}});
       return t.release_.publish();
     },
     "the archive \"engine.7z\" of the component \"engine\" cannot be read: Headers Error",
     "[orbinet][ERROR] the archive \"engine.7z\" of the component \"engine\" cannot be read: "
     "Headers Error"},
    {"CorruptApplication",
     [](Install& t) {
       add_spoiled(t.release_, "installer", "app.7z", {{"Orbinet Test.app/Info.txt", "x"}});
       return t.release_.publish();
     },
     "the application archive \"app.7z\" cannot be read: Headers Error",
     "[orbinet][ERROR] cannot list the application archive: Headers Error"},
    {"UncheckedApplication",
     [](Install& t) {
       t.release_.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "x"}}, Digest::kNone);
       return t.release_.publish();
     },
     "Download failed", "[orbinet][ERROR] the feed gives no digest for the application archive"},
    {"HostileRole",
     [](Install& t) {
       t.release_.add("../../escape", "e.zip", {{"e/a", "a"}});
       t.release_.add("installer", "app.7z", {{"Orbinet Test.app/Info.txt", "x"}});
       return t.release_.publish();
     },
     "invalid component role \"../../escape\"...", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, InstallFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace orbinet::install
