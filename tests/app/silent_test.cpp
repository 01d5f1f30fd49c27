// The installer binary's silent mode, run as an administrator's script would run it.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "support/command.h"
#include "support/release.h"

namespace orbinet {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class Silent : public ::testing::Test {
 protected:
  // Runs `installer` in silent mode with this test's HOME and local servers only.
  testing::CommandResult run(const std::string& feed,
                             const std::string& installer = ORBINET_INSTALLER) {
    return testing::run_command(
        "env -u XDG_STATE_HOME -u XDG_DATA_HOME -u FEED_URL -u DISPLAY HOME='" +
        home_.path().string() + "' '" + installer + "' --silent --feed-url '" + feed +
        "' --config-origin=" + server_.url("/cfg") + " --report-origin=" + server_.url("") +
        " --timeout-ms=2000 2>'" + (home_ / "stderr").string() + "'");
  }
  [[nodiscard]] std::string err() const { return read_file(home_ / "stderr"); }
  void standard_release() {
    release_.add("engine", "engine.7z", {{"engine/run.txt", "engine"}});
    release_.add(
        "installer", "Orbinet Demo-2.0.0.zip",
        {{"Orbinet Demo.app/AppRun",
          "#!/bin/sh\necho $$ > \"$HOME/opened.tmp\"\nmv \"$HOME/opened.tmp\" \"$HOME/opened\"\n"
          "exec sleep 60\n"}});
  }

  testing::TempDir home_;
  testing::HttpServer server_;
  testing::Release release_{server_, "/feed"};
  fs::path bundle_ = home_ / "Applications/Orbinet Demo.app";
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
  EXPECT_TRUE(r.out.starts_with("Reading the release feed\nDownloading 0.0 B 0%\n")) << r.out;
  EXPECT_NE(r.out.find("100%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nInstalling engine 0%\nPlacing the application\n"), std::string::npos)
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
  server_.route("/bugreport/BugReport.php",
                testing::serve_reply(
                    {.body = R"({"version":2,"server_url":")" + server_.url("/upload") + "\"}"}));
  server_.route("/upload", testing::serve_reply({}));
  standard_release();
  release_.add("fonts", "fonts.zip", {{"fonts/a", "a"}}).digest =
      "0123456789abcdef0123456789abcdef";
  release_.feed_delay = std::chrono::milliseconds(300);
  const auto r = run(release_.publish());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(err(),
            "Orbinet Demo Installer: install failed: Download failed\n"
            "The installer's log is " +
                log_ + "\n");
  EXPECT_FALSE(fs::exists(bundle_));
  EXPECT_EQ(server_.requests("/upload").size(), 1U);
}

TEST_F(Silent, AnInstallerShippedWithoutItsArchiveToolFailsClearly) {
  standard_release();
  const auto copy = home_ / "bin" / "orbinet-installer";
  fs::create_directories(copy.parent_path());
  fs::copy_file(ORBINET_INSTALLER, copy);
  const auto r = run(release_.publish(), copy.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(err().starts_with("Orbinet Demo Installer: install failed: exec 7z error\n"))
      << err();
  EXPECT_FALSE(fs::exists(bundle_));
}

}  // namespace
}  // namespace orbinet
