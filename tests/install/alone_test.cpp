// The install with nothing above it: this program links neither the shell nor the page nor the
// program around an install, and the install reports to an observer of its own.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/install_command.h"
#include "support/release.h"
#include "support/runtime.h"
#include "support/scoped.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps every call as it came.
class Recorder final : public InstallObserver {
 public:
  // Each payload is copied, so the test can read it after the install has returned. States and
  // ends go to separate lists: order is kept within each, but not between the two.
  void state_changed(const InstallStatePayload& payload) override { states.push_back(payload); }
  void finished(const InstallResult& result) override { ends.push_back(result); }

  std::vector<InstallStatePayload> states;
  std::vector<InstallResult> ends;
};

// The check happens in the preprocessor: the failure is compiled in only if one of the headers can
// be found on this target's include path, otherwise the body is empty and the test passes.
TEST(InstallAlone, NoHeaderOfTheShellIsWithinReach) {
#if __has_include("shell/shell.h") || __has_include("shell/page_files.h")
  ADD_FAILURE() << "the install's libraries offer the shell's headers";
#endif
}

TEST(InstallAlone, ReportsEachStateAndItsEndInTypedCalls) {
  const testing::TempDir home;
  const testing::ScopedEnv env_home{"HOME", home.path().string()};
  // The paths checked at the end are fixed ones below HOME, so a data directory set in the
  // caller's environment must not redirect them.
  const testing::ScopedEnv env_data{"XDG_DATA_HOME", std::nullopt};
  const testing::ScopedEnv env_state{"XDG_STATE_HOME", std::nullopt};
  const testing::ScopedEnv env_feed{"FEED_URL", std::nullopt};
  testing::HttpServer server;
  testing::Release release{server, "/feed"};
  // The order of the two calls matters: the engine is read back below as files()[0], and its
  // Installing state is expected before the installer's.
  release.add("engine", "engine.7z", {{"engine/run.txt", "engine"}});
  release.add("installer", "Alone-2.0.0.7z", {{"Alone.app/Info.txt", "2.0.0"}});
  const auto feed = release.publish();
  const std::string icon = "\x89PNG the product's icon";

  InstallSettings settings{.version = "1.0.0", .feed_url = std::nullopt};
  settings.pipeline.config_origin = server.url("/cfg");
  settings.pipeline.feed_timeout = settings.pipeline.component_timeout = 2s;
  settings.pipeline.menu_icon = icon;
  // Nothing opens the bundle: it has no AppRun, and the opener is not there.
  settings.pipeline.helpers.open = home / "no-opener";
  settings.report.config_origin = server.url("");
  settings.report.timeout = 2s;
  const AppInfo info{.business = "biz",
                     .product = "prod",
                     .name = "Alone",
                     .app_id = "com.orbinet.alone",
                     .brand = "brand",
                     .feed_url = feed};
  // Shared, so that the test still holds the recorder and its lists once the install is done.
  const auto recorder = std::make_shared<Recorder>();
  const auto result = testing::block_on(install_one(recorder, info, settings));

  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->error) << result->message.value_or("");
  ASSERT_EQ(recorder->ends.size(), 1U);
  EXPECT_FALSE(recorder->ends[0].error);
  EXPECT_EQ(recorder->ends[0].message, std::nullopt);
  const auto& states = recorder->states;
  // Two states are checked from the front and two from the back, so with fewer than four the
  // checks would overlap or index out of range.
  ASSERT_GE(states.size(), 4U);
  EXPECT_EQ(states[0].state, InstallState::Parsing);
  EXPECT_EQ(states[0].progress, std::nullopt);
  EXPECT_EQ(states[1].state, InstallState::Downloading);
  EXPECT_EQ(states[1].progress, 0.0);
  EXPECT_EQ(states[1].total_bytes, 0U);
  EXPECT_EQ(states[1].reused_bytes, 0U);
  // With six states this checks 2 and 3, with four none. As every state in between must be
  // Downloading, each component can have only one Installing state.
  for (std::size_t i = 2; i + 2 < states.size(); ++i) {
    EXPECT_EQ(states[i].state, InstallState::Downloading);
    EXPECT_EQ(states[i].total_bytes, release.total());
  }
  const auto& engine = states[states.size() - 2];
  EXPECT_EQ(engine.state, InstallState::Installing);
  EXPECT_EQ(engine.role, "engine");
  EXPECT_EQ(engine.progress, 0.0);
  // The engine's total is its own archive's size, no longer the whole release's as while
  // downloading.
  EXPECT_EQ(engine.total_bytes, release.files()[0].content.size());
  const auto& application = states.back();
  EXPECT_EQ(application.state, InstallState::Installing);
  EXPECT_EQ(application.role, "installer");
  // Unlike the engine, the application is announced with neither progress nor total.
  EXPECT_EQ(application.progress, std::nullopt);
  EXPECT_EQ(application.total_bytes, std::nullopt);

  // The menu entry's icon is the one the options carried, the bundle bringing none.
  EXPECT_EQ(
      testing::read_file(home / ".local/share/icons/hicolor/256x256/apps/com.orbinet.alone.png"),
      icon);
  EXPECT_EQ(testing::read_file(home / "Applications/Alone.app/Info.txt"), "2.0.0");
}

}  // namespace
}  // namespace orbinet::install
