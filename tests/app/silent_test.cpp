// The installer binary's silent mode, run as an administrator's script would run it.
#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/installer_copy.h"
#include "core/build_settings.h"
#include "platform/files.h"
#include "support/command.h"
#include "support/proxy_server.h"
#include "support/release.h"
#include "support/test_data.h"
#include "support/upload.h"

namespace orbinet::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class Silent : public ::testing::Test {
 protected:
  // Runs `installer` in silent mode with this test's HOME and local servers only.
  [[nodiscard]] std::string command(const std::string& feed, const std::string& installer,
                                    int timeout_ms = 2000, const std::string& more = "") const {
    return "env -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u FEED_URL -u DISPLAY "
           "-u HTTP_PROXY -u http_proxy -u HTTPS_PROXY -u https_proxy -u ALL_PROXY -u all_proxy "
           "-u NO_PROXY -u no_proxy " +
           extra_env_ + "HOME='" + home_.path().string() + "' '" + installer +
           "' --silent --feed-url '" + feed + "' --config-origin=" + server_.url("/cfg") +
           " --report-origin=" + report_origin_ + " --timeout-ms=" + std::to_string(timeout_ms) +
           more + " 2>'" + (home_ / "stderr").string() + "'";
  }
  testing::CommandResult run(const std::string& feed,
                             const std::string& installer = ORBINET_INSTALLER) {
    return testing::run_command(command(feed, installer));
  }
  // Starts the installer in the background (its own process, for a SIGKILL) until `ready` holds,
  // then kills it.
  void kill_when(const std::string& feed, const std::string& installer,
                 const std::function<bool()>& ready) {
    const std::string line = "exec " + command(feed, installer, 30000) + " >/dev/null";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool reached = false;
    for (int i = 0; i < 1200 && !reached; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reached = ready();
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(reached) << err();
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  bool while_downloading(const std::function<void(pid_t)>& look);
  // Entries the installer keeps only while it works.
  [[nodiscard]] std::vector<std::string> strays() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
      const auto name = e.path().filename().string();
      if (name.find(".orbinet-") != std::string::npos || name.find(".tmp-") != std::string::npos) {
        found.push_back(e.path().string());
      }
    }
    return found;
  }
  [[nodiscard]] std::string err() const { return read_file(home_ / "stderr"); }
  // The standard release with a component whose digest is wrong, and a report server at
  // "/upload" that takes the failure's report.
  void failing_release_with_a_report_server() {
    server_.route("/bugreport/BugReport.php",
                  testing::serve_reply(
                      {.body = R"({"version":2,"server_url":")" + server_.url("/upload") + "\"}"}));
    server_.route("/upload", testing::serve_reply({}));
    standard_release();
    release_.add("fonts", "fonts.zip", {{"fonts/a", "a"}}).digest =
        "0123456789abcdef0123456789abcdef";
  }
  void standard_release() {
    release_.add("engine", "engine.7z", {{"engine/run.txt", "engine"}});
    release_.add(
        "installer", "Orbinet Demo-2.0.0.zip",
        {{"Orbinet Demo.app/AppRun",
          "#!/bin/sh\necho $$ > \"$HOME/opened.tmp\"\nmv \"$HOME/opened.tmp\" \"$HOME/opened\"\n"
          "exec sleep 60\n"}});
  }

  testing::TempDir home_;
  // Variables for the installer, as "NAME='value' ".
  std::string extra_env_;
  testing::HttpServer server_;
  std::string report_origin_ = server_.url("");
  testing::Release release_{server_, "/feed"};
  fs::path bundle_ = home_ / "Applications/Orbinet Demo.app";
  fs::path data_ = home_ / ".local/share/Orbinet Demo";
  std::string log_ =
      (home_ / ".local/state/com.orbinet.demo.installer/Orbinet Demo Installer.log").string();
};

TEST_F(Silent, InstallsAndReportsProgressAsPlainLines) {
  standard_release();
  const auto start = std::chrono::steady_clock::now();
  const auto r = run(release_.publish());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << err();
  // The app keeps running on its own, holding nothing of ours: the output ended with us.
  for (int i = 0; i < 100 && !fs::exists(home_ / "opened"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(home_ / "opened"));
  const int app = std::stoi(read_file(home_ / "opened"));
  EXPECT_EQ(::kill(app, 0), 0);
  ::kill(app, SIGKILL);
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(err(), "");
  EXPECT_TRUE(r.out.starts_with("Reading the release feed\nDownloading 0%\n")) << r.out;
  EXPECT_NE(r.out.find(" 100%\nInstalling engine 0%\nInstalling engine: done\n"
                       "Placing the application\nPlacing the application: done\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("Orbinet Demo is installed in " + bundle_.string() + "\n")) << r.out;
  EXPECT_EQ(read_file(home_ / ".local/share/Orbinet Demo/com.orbinet.demo/engine/run.txt"),
            "engine");
  EXPECT_TRUE(fs::exists(bundle_ / "AppRun"));
  // Only the file gets the log in silent mode.
  EXPECT_EQ(r.out.find("[orbinet]"), std::string::npos);
  EXPECT_NE(read_file(log_).find("[orbinet][INFO] installer completed"), std::string::npos);
}

TEST_F(Silent, AFailurePrintsTheMessageAndTheLogPath) {
  failing_release_with_a_report_server();
  release_.feed_delay = std::chrono::milliseconds(300);
  const auto r = run(release_.publish());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(err(),
            "Orbinet Demo Installer: install failed: Download failed: fonts.zip: its digest is not "
            "the one the feed gives\n"
            "The installer's log is " +
                log_ + "\n");
  EXPECT_FALSE(fs::exists(bundle_));
  EXPECT_EQ(server_.requests("/upload").size(), 1U);
}

// An earlier run's log near its limit: this run's lines still fit, the oldest making room.
TEST_F(Silent, TheLogStaysWithinItsLimitThroughARun) {
  release_.add("engine", "engine.7z", {{"engine/run.txt", "engine"}});
  release_.add("installer", "Orbinet Demo-2.0.0.zip", {{"Orbinet Demo.app/AppRun", "#!/bin/sh\n"}});
  std::string earlier;
  for (int i = 0; earlier.size() < 39'500; ++i)
    earlier += "[2024-01-01][00:00:00][orbinet][INFO] earlier line " + std::to_string(i) + "\n";
  std::filesystem::create_directories(fs::path(log_).parent_path());
  testing::write_file(log_, earlier);
  fs::permissions(log_, fs::perms(0644));
  const auto r = run(release_.publish());
  ASSERT_EQ(r.status, 0) << err();
  const auto log = read_file(log_);
  EXPECT_LE(log.size(), 40'000U);
  EXPECT_EQ(fs::status(log_).permissions(), fs::perms(0600));
  EXPECT_NE(log.find("[orbinet][INFO] older lines removed: the log keeps at most 40000 bytes\n"),
            std::string::npos);
  EXPECT_EQ(log.find("earlier line 0\n"), std::string::npos);
  EXPECT_NE(log.find(earlier.substr(earlier.size() - 2'000)), std::string::npos);
  EXPECT_NE(log.find("[orbinet][INFO] installer completed"), std::string::npos);
}

// A password in the feed's address or the proxy's, whatever it holds, and a presigned query's
// signature are used but never shown: not in the log, which only the user may read, not in the
// uploaded report, not on standard output or error; the addresses are there, redacted.
TEST_F(Silent, CredentialsInAddressesAreUsedButNeverShown) {
  failing_release_with_a_report_server();
  const auto published = release_.publish();
  const std::string feed = "http://user:pa%23ss@" + published.substr(7) + "?X-Amz-Signature=f5e1";
  testing::ProxyServer proxy;
  proxy.require_authorization("Basic YWdlbnQ6cHIvb3h5I3Nl");  // agent:pr/oxy#se
  struct Row {
    std::string proxy;
    std::vector<std::string> secrets;
    bool proxied;  // the install went as far as the digest check, through the proxy
  };
  for (const auto& row : std::vector<Row>{
           {"http://agent:pr%2Foxy%23se@" + proxy.address(),
            {"pa%23ss", "pa#ss", "pr%2Foxy%23se", "pr/oxy#se", "f5e1"},
            true},
           // Unescaped, the '#' cuts the address short where a URL parser reads it: unusable.
           {"http://agent:pr#oxy@" + proxy.address(), {"pa%23ss", "pr#oxy", "oxy@"}, false},
       }) {
    std::filesystem::remove_all(home_ / ".local");
    const auto uploads = server_.requests("/upload").size();
    extra_env_ = "HTTP_PROXY='" + row.proxy + "' FEED_URL='" + feed + "' ";
    const auto r = run(feed);
    EXPECT_EQ(r.status, 1);
    const auto log = read_file(log_);
    EXPECT_EQ(std::filesystem::status(log_).permissions(), std::filesystem::perms(0600));
    std::string shown = log + r.out + err();
    if (row.proxied) {
      EXPECT_NE(err().find("its digest is not the one the feed gives"), std::string::npos) << err();
      EXPECT_NE(log.find("get feed url from env: http://***@127.0.0.1:"), std::string::npos);
      EXPECT_NE(log.find("feed http://***@127.0.0.1:"), std::string::npos) << log;
      EXPECT_NE(log.find("/latest-mac.yml?X-Amz-Signature=***"), std::string::npos) << log;
      EXPECT_NE(log.find("use http proxy: http://***@" + proxy.address()), std::string::npos);
      ASSERT_FALSE(proxy.requests().empty());
      EXPECT_EQ(proxy.requests().back().header("Proxy-Authorization"),
                "Basic YWdlbnQ6cHIvb3h5I3Nl");
      ASSERT_EQ(server_.requests("/upload").size(), uploads + 1);
      const auto parts = testing::parse_multipart(server_.requests("/upload").back());
      ASSERT_EQ(parts.size(), 9U);
      const auto report = testing::gunzip(parts[8].body);
      ASSERT_TRUE(report);
      EXPECT_NE(report->find("feed http://***@127.0.0.1:"), std::string::npos);
      shown += *report;
    } else {
      EXPECT_NE(err().find("invalid proxy address http://***@" + proxy.address()),
                std::string::npos)
          << err();
    }
    for (const auto& secret : row.secrets)
      EXPECT_EQ(shown.find(secret), std::string::npos) << secret << "\n" << shown;
  }
}

// After an install the application is in the desktop's menu with its icon; an update keeps one
// entry; the entry's uninstall action still works once the downloaded installer is deleted, and
// leaves nothing of the product but its log and the record of versions.
TEST_F(Silent, TheMenuEntryOpensAndRemovesTheProduct) {
  const auto copy = testing::copy_installer(home_ / "Downloads");
  fs::copy_file(fs::path(ORBINET_INSTALLER).parent_path() / "7z", home_ / "Downloads/7z");
  standard_release();
  const auto feed = release_.publish();
  ASSERT_EQ(run(feed, copy.string()).status, 0) << err();
  const auto entry = home_ / ".local/share/applications/com.orbinet.demo.desktop";
  const auto icon = home_ / ".local/share/icons/hicolor/256x256/apps/com.orbinet.demo.png";
  const auto validated =
      testing::run_command("desktop-file-validate '" + entry.string() + "' 2>&1");
  EXPECT_EQ(validated.status, 0) << validated.out;
  EXPECT_EQ(validated.out, "");
  const auto text = read_file(entry);
  EXPECT_NE(text.find("\nName=Orbinet Demo\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + (bundle_ / "AppRun").string() + "\"\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nIcon=" + icon.string() + "\n"), std::string::npos) << text;
  EXPECT_TRUE(read_file(icon).starts_with("\x89PNG")) << "the product's icon";
  const auto kept = data_ / "uninstall/orbinet-installer-engine";
  EXPECT_NE(text.find("\nExec=\"" + kept.string() + "\" --uninstall\n"), std::string::npos) << text;

  ASSERT_EQ(run(feed).status, 0) << err();  // the same release again, from elsewhere
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);

  // What an earlier version's windows left, in folders named after the launcher: the web
  // engine's entries go, and their folder once nothing else is in it.
  for (const auto* planted : {".local/share/orbinet-installer/localstorage/http_x_1.localstorage",
                              ".local/share/orbinet-installer/hsts-storage.sqlite",
                              ".cache/orbinet-installer/WebKitCache/Version 17/salt",
                              ".cache/orbinet-installer/notes.txt"}) {
    fs::create_directories((home_ / planted).parent_path());
    testing::write_file(home_ / planted, "x");
  }
  fs::remove_all(home_ / "Downloads");
  const auto removed =
      testing::run_command("env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME HOME='" +
                           home_.path().string() + "' '" + kept.string() + "' --uninstall 2>&1");
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_NE(removed.out.find("removed " + bundle_.string() + "\n"), std::string::npos)
      << removed.out;
  EXPECT_NE(removed.out.find("removed " + (home_ / ".local/share/orbinet-installer\n").string()),
            std::string::npos)
      << removed.out;
  EXPECT_NE(removed.out.find("Orbinet Demo is uninstalled; its log stays in " + log_),
            std::string::npos)
      << removed.out;
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
    const auto name = fs::relative(e.path(), home_.path()).string();
    // The desktop's settings cache, which reading the proxy settings makes, is not the product's.
    if (e.is_regular_file() && !name.starts_with(".cache/dconf/")) left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      ".cache/orbinet-installer/notes.txt",
                      ".local/share/Orbinet Demo/installer-versions.json",
                      ".local/state/com.orbinet.demo.installer/Orbinet Demo Installer.log",
                      "opened", "stderr"}));
  if (fs::exists(home_ / "opened")) ::kill(std::stoi(read_file(home_ / "opened")), SIGKILL);
}

TEST_F(Silent, AnInstallerShippedWithoutItsArchiveToolFailsClearly) {
  standard_release();
  const auto copy = testing::copy_installer(home_ / "bin");
  const auto r = run(release_.publish(), copy.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(err().starts_with("Orbinet Demo Installer: install failed: exec 7z error\n"))
      << err();
  EXPECT_FALSE(fs::exists(bundle_));
}

// The window toolkit is for the window only: a silent install, --help and --version never map
// GTK, WebKit or the window module.
constexpr std::array<std::string_view, 6> kWindowLibraries = {
    "libgtk", "libgdk", "libwebkit2gtk", "libjavascriptcoregtk", "libsoup", "orbinet-window"};

std::vector<std::string> window_libraries_in(const std::string& text) {
  std::vector<std::string> found;
  for (const auto name : kWindowLibraries) {
    if (text.find(name) != std::string::npos) found.emplace_back(name);
  }
  return found;
}

// Runs `look` on the installer's process while the install is in the middle of its download (the
// engine's body is held back), then kills it. False when the download was never reached.
bool Silent::while_downloading(const std::function<void(pid_t)>& look) {
  standard_release();
  auto asked = testing::hold_back(release_.file("engine"));
  const std::string line =
      "exec " + command(release_.publish(), ORBINET_INSTALLER, 30000) + " >/dev/null";
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Only what the installer opens itself is looked at, not what this test holds.
    ::close_range(3, ~0U, 0);
    ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const bool held = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (held) look(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return held;
}

TEST_F(Silent, NeverMapsTheWindowLibraries) {
  std::string maps;
  ASSERT_TRUE(while_downloading([&](pid_t pid) {
    maps = read_file("/proc/" + std::to_string(pid) + "/maps");
  })) << err();
  ASSERT_NE(maps.find("libcurl"), std::string::npos) << maps;  // the installer's own maps
  EXPECT_EQ(window_libraries_in(maps), std::vector<std::string>{}) << maps;
  // The desktop's proxy settings are read by the helper beside it: GLib stays out as well.
  EXPECT_EQ(maps.find("libgio-2.0"), std::string::npos) << maps;

  // The dynamic loader names every object it loads, at start or later (dlopen). --help and
  // --version alone are answered before even the install's libraries are loaded; beside another
  // option they go to the program itself, which still loads no window library.
  for (const std::string option : {"--help", "--version", "--debug --help", "--version --debug"}) {
    const auto r = testing::run_command("env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files '" +
                                        std::string(ORBINET_INSTALLER) + "' " + option + " 2>&1");
    EXPECT_EQ(r.status, 0) << option;
    const bool alone = option.find(' ') == std::string::npos;
    EXPECT_EQ(r.out.find("file=libcurl") == std::string::npos, alone) << option << "\n" << r.out;
    EXPECT_EQ(window_libraries_in(r.out), std::vector<std::string>{}) << option << "\n" << r.out;
  }
}

// The inodes of the process's unix sockets that have no name (socketpairs among them).
std::set<std::string> unnamed_unix_sockets(const fs::path& proc) {
  std::set<std::string> found;
  std::istringstream table(read_file(proc / "net/unix"));
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if (f.size() == 7) found.insert(f[6]);
  }
  return found;
}

// Every descriptor the installer holds mid-download (its log, its connections, the lock, the event
// loop's) is closed by exec, so no program it starts inherits one.
TEST_F(Silent, HoldsNoDescriptorAChildWouldInherit) {
  std::vector<std::string> inherited;
  std::size_t sockets = 0;
  std::size_t curl_pair = 0;
  ASSERT_TRUE(while_downloading([&](pid_t pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    const auto unnamed = unnamed_unix_sockets(proc);
    for (const auto& entry : fs::directory_iterator(proc / "fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      std::error_code ec;
      const auto target = fs::read_symlink(entry.path(), ec).string();
      if (target.starts_with("socket:")) ++sockets;
      if (fd <= 2) continue;
      // "flags:" is octal; 02000000 is O_CLOEXEC.
      // Read without exceptions: a descriptor closed meanwhile leaves its file, or its read, empty.
      std::ifstream fdinfo(proc / "fdinfo" / std::to_string(fd));
      const std::string info((std::istreambuf_iterator<char>(fdinfo)), {});
      const auto at = info.find("flags:");
      if (at == std::string::npos) continue;  // closed meanwhile
      if ((std::stoul(info.substr(at + 6), nullptr, 8) & 02000000U) != 0) continue;
      // libcurl 7.88 opens its multi handle's wakeup socketpair without close-on-exec and has no
      // hook for it: what the children close before exec covers these two.
      if (target.size() > 9 && unnamed.contains(target.substr(8, target.size() - 9))) {
        ++curl_pair;
        continue;
      }
      inherited.push_back(std::to_string(fd) + " " + target);
    }
  })) << err();
  EXPECT_GE(sockets, 3U);  // the held download's connection, the single instance, curl's pair
  EXPECT_LE(curl_pair, 2U);
  EXPECT_EQ(inherited, std::vector<std::string>{});
}

// Killed in the middle of a 120 MiB download in four parts, the next run asks only for the bytes
// the first did not write, and installs.
TEST_F(Silent, KilledWhileDownloadingContinuesWhereItStopped) {
  constexpr std::size_t kSize = 120U << 20U;
  static constexpr std::size_t kWritten = 8U << 20U;  // per part, before the server holds back
  standard_release();
  auto& big = release_.add("big", "big.zip", {{"big/data.bin", ""}});
  big.content =
      testing::archive_bytes("big.zip", {{"big/data.bin", *testing::pattern(kSize)}}, "-mx0");
  big.digest = testing::digest_of(big.content, testing::Digest::kMd5);
  release_.file("big").tweak = [](testing::Reply& r, const testing::RecordedRequest& req,
                                  std::size_t) {
    if (!req.header("Range")) return;
    r.stall_after = kWritten;
    r.stall_for = std::chrono::seconds(60);
  };
  const auto feed = release_.publish();
  const auto state = data_ / "installer-cache/big/.big.zip.orbinet-resume";
  std::uint64_t claimed = 0;
  kill_when(feed, ORBINET_INSTALLER, [&] {
    const auto json = nlohmann::json::parse(read_file(state), nullptr, false);
    if (!json.is_object()) return false;
    const auto part = (json["size"].get<std::uint64_t>() + 3) / 4;
    claimed = 0;
    for (std::size_t i = 0; i < json["next"].size(); ++i)
      claimed += json["next"][i].get<std::uint64_t>() - i * part;
    return json["next"].size() == 4 && claimed == 4 * kWritten;
  });

  release_.file("big").tweak = nullptr;
  const auto before = server_.requests("/feed/big.zip").size();
  (void)release_.publish();
  const auto r = run(feed);
  ASSERT_EQ(r.status, 0) << err();
  const auto size = release_.file("big").content.size();
  const auto requests = server_.requests("/feed/big.zip");
  std::uint64_t asked = 0;
  std::size_t ranged = 0;
  for (auto i = before; i < requests.size(); ++i) {
    const auto range = requests[i].header("Range");
    if (!range) continue;
    ++ranged;
    EXPECT_TRUE(requests[i].header("If-Range")) << *range;
    const auto dash = range->find('-');
    asked += std::stoull(range->substr(dash + 1)) - std::stoull(range->substr(6, dash - 6)) + 1;
  }
  EXPECT_EQ(ranged, 4U);
  EXPECT_EQ(asked, size - 4 * kWritten);
  EXPECT_EQ(read_file(data_ / "com.orbinet.demo/big/data.bin").size(), kSize);
  EXPECT_TRUE(fs::exists(bundle_ / "AppRun"));
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// Killed while the archive tool unpacks a component, the next run installs from what the first
// downloaded, and leaves nothing of the first behind.
TEST_F(Silent, KilledWhileUnpackingInstallsOnTheNextRun) {
  standard_release();
  const auto feed = release_.publish();
  const auto copy = testing::copy_installer(home_ / "bin");
  // An archive tool that starts unpacking and then hangs.
  const auto marker = home_ / "7z-running";
  testing::write_file(
      copy.parent_path() / "7z",
      "#!/bin/sh\n\"" + (fs::path(ORBINET_INSTALLER).parent_path() / "7z").string() +
          "\" \"$@\" >/dev/null\necho $$ > '" + marker.string() + "'\nexec sleep 60\n");
  fs::permissions(copy.parent_path() / "7z", fs::perms::owner_exec, fs::perm_options::add);
  kill_when(feed, copy.string(), [&] { return !read_file(marker).empty(); });
  ::kill(std::stoi(read_file(marker)), SIGKILL);
  EXPECT_TRUE(fs::exists(data_ / "com.orbinet.demo/.orbinet-staging"));

  const auto before = server_.requests().size();
  const auto r = run(feed);
  ASSERT_EQ(r.status, 0) << err();
  // The downloads were verified and kept: of the release, only the feed is fetched again.
  const auto all = server_.requests();
  std::vector<std::string> fetched;
  for (auto i = before; i < all.size(); ++i) {
    if (all[i].path.starts_with("/feed/")) fetched.push_back(all[i].path);
  }
  EXPECT_EQ(fetched, std::vector<std::string>{"/feed/latest-mac.yml"});
  EXPECT_EQ(read_file(data_ / "com.orbinet.demo/engine/run.txt"), "engine");
  EXPECT_TRUE(fs::exists(bundle_ / "AppRun"));
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// What a killed run may leave without a journal: the old bundle aside with nothing in its place,
// the old one aside with the new one placed, an old component aside, staging folders, half-written
// files; and a journal naming a path that is none of the installer's. The next run puts the
// earlier version back whole even when it cannot go on, touches nothing else, and then installs.
TEST_F(Silent, KilledDuringTheSwapIsSettledOnTheNextRun) {
  standard_release();
  const auto feed = release_.publish();
  const auto apps = bundle_.parent_path();
  const auto components = data_ / "com.orbinet.demo";
  fs::create_directories(apps / ".Orbinet Demo.app.orbinet-old");
  testing::write_file(apps / ".Orbinet Demo.app.orbinet-old/AppRun", "old");
  fs::create_directories(apps / ".Orbinet Demo.app.orbinet-staging/Orbinet Demo.app");
  fs::create_directories(components / ".engine.orbinet-old");
  testing::write_file(components / ".engine.orbinet-old/run.txt", "old engine");
  fs::create_directories(components / "fonts");
  fs::create_directories(components / ".fonts.orbinet-old");
  fs::create_directories(components / ".orbinet-staging/engine");
  fs::create_directories(data_ / "installer-cache/engine");
  fs::create_directories(home_ / "mine");
  testing::write_file(data_ / "..componments.json.orbinet-new.tmp-4242-3", "{");
  testing::write_file(data_ / "installer-cache/engine/..engine.7z.orbinet-resume.tmp-4242-0", "{");
  testing::write_file(home_ / "mine/notes.txt", "mine");
  const auto mine = platform::entry_id(home_ / "mine").value();
  testing::write_file(data_ / ".orbinet-swap.json",
                      fmt::format("orbinet-swap 2\nstep - {}:{} - {}\n", mine.device, mine.inode,
                                  (home_ / "mine").string()));

  // No feed: this run fails, but the earlier version is whole again.
  EXPECT_EQ(run(server_.url("/nothing.yml")).status, 1);
  EXPECT_EQ(read_file(bundle_ / "AppRun"), "old");
  EXPECT_EQ(read_file(components / "engine/run.txt"), "old engine");
  EXPECT_FALSE(fs::exists(components / ".fonts.orbinet-old"));
  EXPECT_EQ(read_file(home_ / "mine/notes.txt"), "mine");

  const auto r = run(feed);
  ASSERT_EQ(r.status, 0) << err();
  EXPECT_EQ(read_file(components / "engine/run.txt"), "engine");
  EXPECT_NE(read_file(bundle_ / "AppRun"), "old");
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// An update killed just before each step of its swap (strace stops it at that very call): the next
// run, even one that cannot read a feed, leaves one whole version, the earlier one until the new
// one was complete, the new one after; and a run after that installs the update and leaves nothing
// behind.
TEST_F(Silent, KilledAtEachStepOfTheSwapLeavesOneWholeVersion) {
  // strace is one of the project's packages: a machine where it cannot trace fails here.
  ASSERT_EQ(testing::run_command("strace -qq -o /dev/null true").status, 0)
      << "strace cannot trace here";
  const auto apps = bundle_.parent_path();
  const auto components = data_ / "com.orbinet.demo";
  const auto manifest_path = data_ / "componments.json";
  const auto publish = [](testing::Release& release, const std::string& v) {
    release.add("engine", "engine.7z", {{"engine/run.txt", "engine " + v}}).version = v + ".0.0";
    if (v == "2") release.add("docs", "docs.7z", {{"docs/read.txt", "docs"}}).version = "2.0.0";
    release.add("installer", "Orbinet Demo-" + v + ".zip",
                {{"Orbinet Demo.app/AppRun", "#!/bin/sh\n# " + v + "\n"}});
    return release.publish(v + ".0.0");
  };
  testing::Release old_release{server_, "/v1"};
  testing::Release new_release{server_, "/v2"};
  const auto v1 = publish(old_release, "1");
  const auto v2 = publish(new_release, "2");
  // "1" or "2" when bundle, components and manifest are all of that version.
  const auto installed = [&]() -> std::string {
    const auto app = read_file(bundle_ / "AppRun");
    const auto engine = read_file(components / "engine/run.txt");
    const auto docs = read_file(components / "docs/read.txt");
    const auto manifest = nlohmann::json::parse(read_file(manifest_path), nullptr, false);
    const auto listed = [&](const char* role) {
      return manifest.is_object() && manifest.contains(role) ? manifest[role].value("version", "")
                                                             : std::string();
    };
    if (app.ends_with("# 1\n") && engine == "engine 1" && !fs::exists(components / "docs") &&
        listed("engine") == "1.0.0" && listed("docs").empty()) {
      return "1";
    }
    if (app.ends_with("# 2\n") && engine == "engine 2" && docs == "docs" &&
        listed("engine") == "2.0.0" && listed("docs") == "2.0.0") {
      return "2";
    }
    return "mixed: " + app + " | " + engine + " | " + docs + " | " + manifest.dump();
  };
  ASSERT_EQ(run(v1).status, 0) << err();
  ASSERT_EQ(installed(), "1");
  const auto saved = home_ / "saved";
  fs::create_directories(saved);
  fs::copy(home_ / "Applications", saved / "Applications", fs::copy_options::recursive);
  fs::copy(home_ / ".local/share", saved / "share", fs::copy_options::recursive);

  // strace matches a rename by its first path: each step is found by what it moves.
  struct Point {
    std::string step;
    fs::path path;
    std::string call;
    std::string after;
    // The next run, settling it, killed in turn at its first such call on this path.
    std::string recovery_call = {};
    fs::path recovery_path = {};
  };
  const auto staging = components / ".orbinet-staging";
  const auto new_manifest = data_ / ".componments.json.orbinet-new";
  const auto new_bundle = apps / ".Orbinet Demo.app.orbinet-staging/Orbinet Demo.app";
  const std::vector<Point> points{
      {"the old engine moved aside", components / "engine", "rename", "1"},
      {"the new engine moved in", staging / "engine/engine", "rename", "1"},
      {"the new docs moved in", staging / "docs/docs", "rename", "1"},
      {"the manifests exchanged", new_manifest, "renameat2", "1"},
      {"the old manifest moved aside", new_manifest, "rename", "1"},
      {"the bundles exchanged", new_bundle, "renameat2", "1"},
      {"the old bundle moved aside", new_bundle, "rename", "1", "rename", bundle_},
      {"the file system flushed", components, "syncfs", "1"},
      // The commit is written before its flush: a kill does not lose what was written.
      {"the journal flushed", data_ / ".orbinet-swap-journal", "fdatasync", "2"},
      {"the old bundle's folder removed", apps / ".Orbinet Demo.app.orbinet-old", "rmdir", "2"},
      {"the old engine's folder removed", components / ".engine.orbinet-old", "rmdir", "2", "rmdir",
       components / ".engine.orbinet-old"},
  };
  for (const auto& point : points) {
    SCOPED_TRACE("killed before " + point.step);
    fs::remove_all(home_ / "Applications");
    fs::remove_all(home_ / ".local/share");
    fs::copy(saved / "Applications", home_ / "Applications", fs::copy_options::recursive);
    fs::copy(saved / "share", home_ / ".local/share", fs::copy_options::recursive);
    const auto killed = testing::run_command(
        "strace -f -qq -o /dev/null -P '" + point.path.string() + "' -e trace=" + point.call +
        " -e inject=" + point.call + ":signal=KILL:when=1 " + command(v2, ORBINET_INSTALLER));
    ASSERT_NE(killed.status, 0) << "the installer was not stopped there";
    if (!point.recovery_call.empty()) {
      const auto recovery = testing::run_command(
          "strace -f -qq -o /dev/null -P '" + point.recovery_path.string() +
          "' -e trace=" + point.recovery_call + " -e inject=" + point.recovery_call +
          ":signal=KILL:when=1 " + command(server_.url("/nothing.yml"), ORBINET_INSTALLER));
      ASSERT_NE(recovery.status, 0) << "the settling run was not stopped there";
    }

    EXPECT_EQ(run(server_.url("/nothing.yml")).status, 1);
    EXPECT_EQ(installed(), point.after);
    ASSERT_EQ(run(v2).status, 0) << err();
    EXPECT_EQ(installed(), "2");
    EXPECT_EQ(strays(), std::vector<std::string>{});
  }
}

// The desktop's settings name a proxy auto-configuration file that sends 127.0.0.1 through the
// proxy and localhost direct: the feed and the downloads go through it, the report server's
// request does not. The settings live in dconf, in a session bus of the test's own.
TEST_F(Silent, FollowsTheDesktopsProxyAutoConfiguration) {
  testing::ProxyServer proxy;
  server_.route("/proxy.pac",
                testing::serve_reply({.body = "function FindProxyForURL(url, host) {\n"
                                              "  if (host == \"localhost\") return \"DIRECT\";\n"
                                              "  return \"PROXY " +
                                              proxy.address() + "\";\n}\n"}));
  report_origin_ = "http://localhost:" + std::to_string(server_.port());
  standard_release();
  const auto script = home_ / "with-desktop-settings.sh";
  testing::write_file(script,
                      "set -e\n"
                      "gsettings set org.gnome.system.proxy mode auto\n"
                      "gsettings set org.gnome.system.proxy ignore-hosts \"[]\"\n"
                      "gsettings set org.gnome.system.proxy autoconfig-url '" +
                          server_.url("/proxy.pac") + "'\n" +
                          command(release_.publish(), ORBINET_INSTALLER) + "\n");
  const auto r = testing::run_command("env -u XDG_CONFIG_HOME HOME='" + home_.path().string() +
                                      "' XDG_CURRENT_DESKTOP=GNOME dbus-run-session -- sh '" +
                                      script.string() + "' 2>/dev/null");
  ASSERT_EQ(r.status, 0) << err() << read_file(log_);
  std::vector<std::string> through;
  for (const auto& request : proxy.requests()) {
    through.push_back(request.target.substr(0, request.target.find('?')));
  }
  std::vector<std::string> expected = {server_.url("/feed/latest-mac.yml"),
                                       server_.url("/feed/engine.7z"),
                                       server_.url("/feed/Orbinet%20Demo-2.0.0.zip")};
  std::sort(expected.begin(), expected.end());
  std::sort(through.begin(), through.end());
  EXPECT_TRUE(std::includes(through.begin(), through.end(), expected.begin(), expected.end()))
      << fmt::format("{}", fmt::join(through, "\n"));
  // The report server's request went direct.
  EXPECT_TRUE(std::none_of(through.begin(), through.end(),
                           [](const std::string& t) { return t.find("localhost") != t.npos; }));
  EXPECT_FALSE(server_.requests("/bugreport/BugReport.php").empty());
  if (fs::exists(home_ / "opened")) ::kill(std::stoi(read_file(home_ / "opened")), SIGKILL);
}

// --proxy for the run; the password of --proxy-user comes from standard input, so it is on no
// command line; a proxy that asks for credentials it did not get says so, and which proxy.
TEST_F(Silent, AProxyGivenForTheRunAndItsCredentials) {
  testing::ProxyServer proxy;
  proxy.require_authorization("Basic YWdlbnQ6b3BlbiBzZXNhbWU=");  // agent:open sesame
  standard_release();
  const auto feed = release_.publish();
  const std::string option = " --proxy http://" + proxy.address();

  auto r = testing::run_command(command(feed, ORBINET_INSTALLER, 2000, option) + " </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      err().starts_with("Orbinet Demo Installer: install failed: get yml info failure: "
                        "the proxy http://" +
                        proxy.address() +
                        " from the --proxy option asks for credentials (407 Proxy "
                        "Authentication Required)"))
      << err();
  EXPECT_FALSE(fs::exists(bundle_));

  r = testing::run_command("printf 'open sesame\\n' | " +
                           command(feed, ORBINET_INSTALLER, 2000, option + " --proxy-user agent"));
  ASSERT_EQ(r.status, 0) << err();
  EXPECT_TRUE(fs::exists(bundle_ / "AppRun"));
  EXPECT_EQ(proxy.requests().back().header("Proxy-Authorization"),
            "Basic YWdlbnQ6b3BlbiBzZXNhbWU=");
  EXPECT_EQ(read_file(log_).find("open sesame"), std::string::npos);
  EXPECT_NE(read_file(log_).find("use proxy from --proxy: http://" + proxy.address()),
            std::string::npos);

  // Credentials in the address would be in every process list.
  r = testing::run_command(
      command(feed, ORBINET_INSTALLER, 2000, " --proxy http://agent:secret@" + proxy.address()));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(err().find("--proxy: give the address without a user or password"), std::string::npos)
      << err();
  if (fs::exists(home_ / "opened")) ::kill(std::stoi(read_file(home_ / "opened")), SIGKILL);
}

// Starts `line` with /bin/sh as a process of its own, closing what this test holds.
pid_t start_in_background(const std::string& line) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close_range(3, ~0U, 0);
    ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Stopped by SIGTERM in the middle of its download, the install is cancelled and joined before
// the process ends: by then its staging is gone and its lock is free, and the status tells the
// signal.
TEST_F(Silent, ATermSignalStopsTheInstallWhichEndsBeforeTheProcess) {
  standard_release();
  auto asked = testing::hold_back(release_.file("engine"));
  const auto staging = data_ / "com.orbinet.demo/.orbinet-staging";
  const pid_t pid = start_in_background(
      "exec " + command(release_.publish(), ORBINET_INSTALLER, 30000) + " >/dev/null");
  ASSERT_GT(pid, 0);
  const bool held = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const bool staged = fs::exists(staging);
  ::kill(pid, held ? SIGTERM : SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(held) << err();
  EXPECT_TRUE(staged);
  ASSERT_TRUE(WIFEXITED(status)) << err();
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(err(), "Orbinet Demo Installer: install stopped\n");
  EXPECT_NE(read_file(log_).find("[orbinet][INFO] install stopped: "), std::string::npos)
      << read_file(log_);
  EXPECT_FALSE(fs::exists(staging));
  const auto lock = platform::try_lock_folder(data_);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->has_value());  // free: the install released it before the process ended
  EXPECT_FALSE(fs::exists(bundle_));
}

// An install that cannot stop in time (its archive tool hangs, and an unpacking runs to its end)
// does not hold the process: it ends at the quit delay, its archive tool ended, and the next run
// settles what it left.
TEST_F(Silent, AStopThatDoesNotEndInTimeEndsTheProcessAtTheQuitDelay) {
  standard_release();
  const auto feed = release_.publish();
  const auto copy = testing::copy_installer(home_ / "bin");
  // An archive tool that unpacks, tells its process id through a pipe, then hangs (a listing
  // ends as usual).
  const auto told = home_ / "7z-running";
  ASSERT_EQ(::mkfifo(told.c_str(), 0600), 0);
  testing::write_file(copy.parent_path() / "7z",
                      "#!/bin/sh\n\"" +
                          (fs::path(ORBINET_INSTALLER).parent_path() / "7z").string() +
                          "\" \"$@\" || exit\n[ \"$1\" = x ] || exit 0\necho $$ > '" +
                          told.string() + "'\nexec sleep 60\n");
  fs::permissions(copy.parent_path() / "7z", fs::perms::owner_exec, fs::perm_options::add);
  const pid_t pid = start_in_background(
      "exec " + command(feed, copy.string(), 30000, " --quit-delay-ms=300") + " >/dev/null");
  ASSERT_GT(pid, 0);
  // Opening the pipe waits for the tool to write to it.
  const int tool = std::stoi(read_file(told));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Gone, or a zombie its new parent has not reaped yet.
  const auto stat = read_file("/proc/" + std::to_string(tool) + "/stat");
  const bool tool_ended = stat.empty() || stat.find(") Z ") != std::string::npos;
  ::kill(tool, SIGKILL);
  ASSERT_TRUE(WIFEXITED(status)) << err();
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(err(), "Orbinet Demo Installer: install stopped\n");
  EXPECT_NE(read_file(log_).find("the install did not end in time: the installer ends without it"),
            std::string::npos);
  EXPECT_TRUE(tool_ended);

  const auto r = run(feed);
  ASSERT_EQ(r.status, 0) << err();
  EXPECT_TRUE(fs::exists(bundle_ / "AppRun"));
  EXPECT_EQ(strays(), std::vector<std::string>{});
  if (fs::exists(home_ / "opened")) ::kill(std::stoi(read_file(home_ / "opened")), SIGKILL);
}

}  // namespace
}  // namespace orbinet::app
