// Whole installs through the install command, against a release on the loopback server: the
// fixture shared by the install tests.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "app/commands.h"
#include "support/headless_shell.h"
#include "support/log_capture.h"
#include "support/release.h"
#include "support/runtime.h"
#include "support/small_disk.h"
#include "util/dirs.h"

namespace orbinet::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr std::string_view kName = "Orbinet Test";
constexpr std::string_view kAppId = "com.orbinet.test";
// The test application marks that it was opened. It renames the mark into place, so a test that
// sees the file never reads it half-written.
constexpr std::string_view kOpenedAppRun =
    "#!/bin/sh\necho opened > \"$HOME/opened.tmp\"\nmv \"$HOME/opened.tmp\" \"$HOME/opened\"\n";

inline std::string spoil(std::string bytes) {
  // Keeps the signature, so the tool is started and fails on the content.
  for (std::size_t i = 32; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  return bytes;
}

class Install : public ::testing::Test {
 public:
  void SetUp() override {
    // The installer's own log file: the error report uploads it.
    log_.emplace(util::log_file_path(kAppId, kName).value());
    context_.install = app::product_install_settings();
    context_.install.pipeline.config_origin = server_.url("/cfg");
    context_.install.pipeline.feed_timeout = 2s;
    context_.install.pipeline.component_timeout = 2s;
    context_.install.report.config_origin = server_.url("");
    context_.install.report.timeout = 2s;
    server_.route(
        "/bugreport/BugReport.php",
        serve_reply({.body = R"({"version":2,"server_url":")" + server_.url("/upload") + "\"}"}));
    server_.route("/upload", serve_reply({.body = "ok"}));
  }
  void TearDown() override {
    // An install still running is stopped and joined: its scope never goes with it running.
    context_.installs->cancel();
    block_on(context_.installs->join());
    // The installer's own log is the first thing to read when an install test fails.
    if (HasFailure()) std::cerr << read_file(log_->file());
    log_.reset();
  }

  // The release every test starts from: a 7z, a zip, node_modules, and the application.
  void standard_release() {
    release_.add("engine", "engine-1.0.0.7z", {{"engine/run.txt", "engine"}});
    release_.add("resources", "resources.zip", {{"resources/a.png", "png"}}, Digest::kSha512);
    release_.add("node_modules", "nm.7z", {{"node_modules.asar_tmp", "asar"}});
    release_.add("installer", "Orbinet Test-2.0.0.7z",
                 {{"Orbinet Test.app/AppRun", std::string(kOpenedAppRun)},
                  {"Orbinet Test.app/Info.txt", "2.0.0"}});
  }

  // Invokes install as the page does and waits for its answer.
  Result<json> install(const std::string& feed_url) {
    const json args = {{"name", kName},     {"appId", kAppId},   {"feedUrl", feed_url},
                       {"business", "biz"}, {"product", "prod"}, {"brand", "brand"}};
    auto answer = std::make_shared<std::promise<Result<json>>>();
    auto future = answer->get_future();
    app::dispatch("install", args, context_, [answer](Result<json> r) { answer->set_value(r); });
    if (future.wait_for(60s) != std::future_status::ready) return make_error("no answer");
    return future.get();
  }

  // Installs the release of `feed_url` and expects it to succeed.
  void install_ok(const std::string& feed_url) {
    ASSERT_EQ(install(feed_url).value(), json(nullptr));
    ASSERT_EQ(events("install_finished").back(), R"({"error":false,"message":null})")
        << read_file(log_->file());
  }

  // The application is opened by a detached process after the install has answered; its mark
  // on disk is the only sign, so it is looked for until it appears (at most 5 s).
  [[nodiscard]] bool opened() const {
    for (int i = 0; i < 100 && !fs::exists(home_ / "opened"); ++i)
      std::this_thread::sleep_for(50ms);
    return fs::exists(home_ / "opened");
  }
  [[nodiscard]] std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : shell_->events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  testing::TempDir home_;
  testing::ScopedEnv env_home_{"HOME", home_.path().string()};
  testing::ScopedEnv env_data_{"XDG_DATA_HOME", std::nullopt};
  testing::ScopedEnv env_state_{"XDG_STATE_HOME", std::nullopt};
  testing::ScopedEnv env_feed_{"FEED_URL", std::nullopt};
  fs::path data_ = home_ / ".local/share/Orbinet Test";
  fs::path components_ = data_ / "com.orbinet.test";
  fs::path bundle_ = home_ / "Applications/Orbinet Test.app";
  std::optional<testing::LogCapture> log_;
  testing::HttpServer server_;
  Release release_{server_, "/feed"};
  std::shared_ptr<testing::HeadlessShell> shell_ = std::make_shared<testing::HeadlessShell>();
  app::CommandContext context_{
      .app = shell_,
      .runtime = &test_runtime(),
      .installs = std::make_shared<runtime::TaskScope>(test_runtime().context())};
};

}  // namespace orbinet::testing
