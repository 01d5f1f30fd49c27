/*
 * Checks the two JSON files kept in the data directory: the components manifest, written by
 * calling its function directly, and an app's extra information, written by dispatching a command.
 * Each test works in its own temporary directory and compares the bytes on disk, so member order
 * and spacing count as well as values. The manifest reports failure through its result, while the
 * command answers null even when it writes nothing.
 */
#include "install/manifests.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "support/headless_shell.h"
#include "support/log_capture.h"

namespace orbinet::install {
namespace {

using json = nlohmann::json;
using testing::TempDir;

TEST(ComponentsManifest, OneMemberPerRoleWithTheInstalledLocation) {
  const TempDir data;
  const auto components = data / "com.acme.app";
  const auto manifest = data / "componments.json";
  std::filesystem::create_directories(components);
  testing::write_file(components / "node_modules.asar", "asar");

  // No components still gives a file holding an empty object; a default-constructed json would
  // dump as null.
  ASSERT_TRUE(write_components_json(manifest, components, {}));
  EXPECT_EQ(testing::read_file(manifest), "{}");

  ASSERT_TRUE(write_components_json(manifest, components,
                                    {{"node_modules", "1", 10, "m1", "/cache/n.7z"},
                                     {"runtime", "2", 20, "old", "/cache/r.7z"},
                                     {"runtime", "3", 30, "new", "/cache/r2.7z"}}));
  const auto text = testing::read_file(manifest);
  EXPECT_EQ(text.find(' '), std::string::npos);  // compact
  const auto doc = json::parse(text);
  // Three entries but two roles: the later runtime entry wins, so version 3 and size 30 stand in
  // place of 2 and 20.
  EXPECT_EQ(doc.size(), 2U);
  EXPECT_EQ(doc["node_modules"].dump(),
            R"({"md5":"m1","path":")" + (components / "node_modules.asar").string() +
                R"(","role":"node_modules","size":10,"version":"1"})");  // json sorts keys here
  // Searched in the raw text because parsing loses the written order: role, version, size, md5,
  // path.
  EXPECT_TRUE(text.find(R"({"role":"runtime","version":"3","size":30,"md5":"new","path":")") !=
              std::string::npos)
      << text;

  // A node_modules directory is recorded as itself; the second run replaces the whole file.
  std::filesystem::create_directories(components / "node_modules");
  // The .asar file still exists here, so this also settles that the directory is preferred when
  // both are present.
  ASSERT_TRUE(write_components_json(manifest, components, {{"node_modules", "4", 1, "", "/c"}}));
  const auto again = json::parse(testing::read_file(manifest));
  EXPECT_EQ(again.size(), 1U);
  EXPECT_EQ(again["node_modules"]["path"], (components / "node_modules").string());
}

TEST(ComponentsManifest, AFailedWriteLeavesWhatWasThere) {
  const TempDir data;
  // Something the new manifest cannot replace.
  std::filesystem::create_directories(data / "componments.json" / "keep");
  // A file cannot be renamed over a directory, and the child keeps that directory from being
  // empty.
  const auto r = write_components_json(data / "componments.json", data.path(),
                                       {{"a", "1", 1, "", std::nullopt}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::filesystem::is_directory(data / "componments.json" / "keep"));
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
    EXPECT_EQ(entry.path().filename(), "componments.json");  // no temporary file left
  }
}

TEST(ExtraAppInfo, WritesTheTextUnchangedAndAlwaysResolves) {
  const TempDir data;
  const testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  std::filesystem::create_directories(data / "Acme");
  const testing::LogCapture log;
  const app::CommandContext context{std::make_shared<testing::HeadlessShell>([](int) {})};
  const auto call = [&](const json& args) {
    std::optional<Result<json>> answer;
    app::dispatch("write_extra_app_info", args, context,
                  [&](Result<json> r) { answer = std::move(r); });
    // Throws unless the command answered before dispatch returned; the callback writes to a local,
    // so a later answer would have nowhere to go.
    return answer.value();
  };
  const std::string info = R"({"channel":"beta","n":[1,2]})";
  EXPECT_EQ(call({{"name", "Acme"}, {"info", info}}).value(), json(nullptr));
  EXPECT_EQ(testing::read_file(data / "Acme" / "app-extra-info.json"), info);
  // Compares the whole log, so it has to run before the calls below.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[orbinet][INFO] write_extra_app_info " + info});

  EXPECT_EQ(call({{"name", "Acme"}, {"info", ""}}).value(), json(nullptr));
  EXPECT_EQ(testing::read_file(data / "Acme" / "app-extra-info.json"), info);  // untouched

  // The app's folder must already exist: the command does not create it, yet still answers null.
  EXPECT_EQ(call({{"name", "Missing"}, {"info", "x"}}).value(), json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(data / "Missing"));
}

}  // namespace
}  // namespace orbinet::install
