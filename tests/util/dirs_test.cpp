/*
 * Checks how per-user paths follow from environment variables and how make_dir_exist treats paths
 * that are absent, taken or blocked. HOME points at a temporary directory, so the expected paths
 * do not depend on the account that runs the tests.
 */
#include "util/dirs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scoped.h"

namespace orbinet::util {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(AppDataDir, FollowsHomeAndXdgDataHome) {
  const TempDir home;
  const ScopedEnv h("HOME", home.path().string());
  {
    const ScopedEnv x("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(get_appdata_dir("Product").value(), home.path() / ".local/share/Product");
  }
  {
    // An absolute value replaces the whole HOME/.local/share prefix, and the product name is
    // appended directly to it.
    const ScopedEnv x("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(get_appdata_dir("Product").value(), "/srv/data/Product");
  }
  {
    // A relative value is not a usable base directory.
    const ScopedEnv x("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(get_appdata_dir("Product").value(), home.path() / ".local/share/Product");
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));  // nothing is created
}

TEST(LogFilePath, NamedAfterTheInstallerOfTheProduct) {
  const TempDir home;
  const ScopedEnv h("HOME", home.path().string());
  const ScopedEnv x("XDG_STATE_HOME", std::nullopt);
  // The first argument names the directory, with .installer added; the second names the log file
  // inside it.
  EXPECT_EQ(log_file_path("com.acme.app", "Acme").value(),
            home.path() / ".local/state/com.acme.app.installer/Acme Installer.log");
}

TEST(MakeDirExist, CreatesParentsAndAcceptsAnyExistingEntry) {
  const TempDir dir;
  // The umask belongs to the whole process and decides the mode of new directories: 0777 with 022
  // masked out gives the 0755 expected below. It must be put back for later tests, so the checks
  // before that are EXPECTs, which do not return early.
  const ::mode_t old_mask = ::umask(022);
  const auto nested = dir / "a" / "b" / "c";
  EXPECT_EQ(make_dir_exist(nested).value(), nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  const auto perms = std::filesystem::status(nested).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::mask, std::filesystem::perms(0755));
  ::umask(old_mask);

  testing::write_file(dir / "file", "x");
  EXPECT_EQ(make_dir_exist(dir / "file").value(), dir / "file");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "file"));

  // exists() follows links and reports false for this one, yet the entry itself is there. It must
  // be accepted without creating its target.
  std::filesystem::create_symlink(dir / "missing-target", dir / "dangling");
  EXPECT_EQ(make_dir_exist(dir / "dangling").value(), dir / "dangling");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing-target"));
}

TEST(MakeDirExist, ReturnsTheSystemError) {
  const TempDir dir;
  testing::write_file(dir / "file", "x");
  // Here the regular file is a parent of the wanted directory, not the final entry, so it cannot
  // be accepted.
  const auto r = make_dir_exist(dir / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not a directory");
}

}  // namespace
}  // namespace orbinet::util
