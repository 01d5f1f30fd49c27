#include "app/instance_name.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "support/scoped.h"

namespace orbinet::app {
namespace {

namespace fs = std::filesystem;

// Two launches meet exactly when they would install into the same data folder, however the
// folder is written.
TEST(InstanceName, OneNamePerDataFolder) {
  const testing::TempDir dir;
  fs::create_directories(dir / "a/share");
  fs::create_directories(dir / "b/share");
  fs::create_directory_symlink(dir / "a", dir / "link");
  const auto a = single_instance_id(dir / "a/share/Product");
  EXPECT_NE(a, single_instance_id(dir / "b/share/Product"));
  EXPECT_NE(a, single_instance_id(dir / "a/share/Other"));
  EXPECT_EQ(a, single_instance_id(dir / "link/share/Product"));
  EXPECT_EQ(a, single_instance_id(dir / "a/share/../share/Product"));
  const auto cwd = fs::current_path();
  fs::current_path(dir / "a");
  EXPECT_EQ(a, single_instance_id("share/Product"));
  fs::current_path(cwd);
  EXPECT_EQ(a.substr(32), "." + std::string(build::kBundleId));
}

}  // namespace
}  // namespace orbinet::app
