#include "app/page_events.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "install/install_state.h"
#include "support/headless_shell.h"

namespace orbinet::app {
namespace {

TEST(InstallStateJson, ExactForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    install::InstallStatePayload payload;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{install::InstallState::Parsing, std::nullopt, std::nullopt, std::nullopt},
       R"({"state":"Parsing","role":null,"progress":null,"total_bytes":null})"},
      {{install::InstallState::Downloading, std::nullopt, 0.0, 0},
       R"({"state":"Downloading","role":null,"progress":0.0,"total_bytes":0})"},
      {{install::InstallState::Downloading, std::nullopt, 37.5, 800},
       R"({"state":"Downloading","role":null,"progress":37.5,"total_bytes":800})"},
      {{install::InstallState::Installing, "node_modules", 45.0, 600},
       R"({"state":"Installing","role":"node_modules","progress":45.0,"total_bytes":600})"},
      {{install::InstallState::Installing, "installer", std::nullopt, std::nullopt},
       R"({"state":"Installing","role":"installer","progress":null,"total_bytes":null})"},
      {{install::InstallState::Downloading, std::nullopt, nan, 0},
       R"({"state":"Downloading","role":null,"progress":null,"total_bytes":0})"},
      {{install::InstallState::Downloading, std::nullopt, inf, 1},
       R"({"state":"Downloading","role":null,"progress":null,"total_bytes":1})"},
      {{install::InstallState::Downloading, std::nullopt, 100.0 / 3, 18446744073709551615ULL},
       R"({"state":"Downloading","role":null,"progress":33.333333333333336,"total_bytes":18446744073709551615})"},
      {{install::InstallState::Downloading, std::nullopt, 1e-5, 1},
       R"({"state":"Downloading","role":null,"progress":1e-5,"total_bytes":1})"},
      {{install::InstallState::Installing, "a\"b\\c</script>\u2028", 90.0, 1},
       R"({"state":"Installing","role":"a\"b\\c<\/script>\u2028","progress":90.0,"total_bytes":1})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_json(c.payload), c.json);
  EXPECT_EQ(to_json(install::InstallResult{false, std::nullopt}),
            R"({"error":false,"message":null})");
  EXPECT_EQ(to_json(install::InstallResult{true, "Download failed"}),
            R"({"error":true,"message":"Download failed"})");
}

// The install's typed reports reach the page as its two events, in today's JSON.
TEST(InstallStateJson, BroadcastGoesOutUnderTheEventNames) {
  auto headless = std::make_shared<testing::HeadlessShell>([](int) {});
  const install::ObserverHandle page = std::make_shared<PageEvents>(headless);
  install::update_install_state(page, install::InstallState::Parsing, std::nullopt, std::nullopt,
                                std::nullopt);
  install::update_install_state(page, install::InstallState::Downloading, std::nullopt, 12.5, 800,
                                100);
  install::send_install_finished(page, {true, "x"});
  install::update_install_state(nullptr, install::InstallState::Parsing, std::nullopt, std::nullopt,
                                std::nullopt);
  const auto events = headless->events();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].name, "install_state_changed");
  EXPECT_EQ(events[0].payload,
            R"({"state":"Parsing","role":null,"progress":null,"total_bytes":null})");
  EXPECT_EQ(events[1].name, "install_state_changed");
  EXPECT_EQ(
      events[1].payload,
      R"({"state":"Downloading","role":null,"progress":12.5,"total_bytes":800,"reused_bytes":100})");
  EXPECT_EQ(events[2].name, "install_finished");
  EXPECT_EQ(events[2].payload, R"({"error":true,"message":"x"})");
}

}  // namespace
}  // namespace orbinet::app
