/*
 * Adds an installed app to the desktop's menu and later removes what the install placed.
 * add_menu_entry keeps a copy of the given program under the data folder as the entry's uninstall
 * action, and only logs its failures. uninstall works under the install lock through a fixed list
 * of places, the menu files and the web engine's leftovers; it stops at the first removal that
 * fails and otherwise returns the paths it removed.
 */
#include "install/desktop.h"

#include <string>
#include <string_view>
#include <system_error>

#include "core/log.h"
#include "install/install_lock.h"
#include "install/recovery.h"
#include "platform/desktop_entry.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;

spdlog::logger& log() {
  return logger(target::kMain);
}

// Copies `program` to `target` through a temporary beside it, so that a copy cut short never
// takes the place of a good one.
Result<void> copy_program(const fs::path& program, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // A folder that already exists is no error here, so a repeated install passes. The copy gets
  // mode 0755 because the menu entry has to be able to run it.
  if (ec) return make_error(ec).prefixed("cannot create " + target.parent_path().string() + ": ");
  if (auto copied = platform::replace_file_with_copy(program, target, 0755); !copied) {
    return copied.error().prefixed("cannot copy " + program.string() + ": ");
  }
  return {};
}

// The name the installer's windows were started by, which WebKitGTK named its folders after: the
// launcher's, this program's file name without "-engine" (which the kept copy keeps).
std::string launcher_name() {
  // An unknown path gives an empty name, which remove_earlier_web_data takes as nothing to do.
  const auto program = platform::executable_path();
  if (!program) return {};
  std::string name = program->filename().string();
  constexpr std::string_view kEngine = "-engine";
  // "setup-engine" has 12 characters and the suffix 7, so the first 5 stay: "setup". A name
  // without the suffix is left whole.
  if (name.ends_with(kEngine)) name.resize(name.size() - kEngine.size());
  return name;
}

// What the web engine kept for earlier versions' windows, named after `program`. Only its own
// entries go; their folder goes when nothing else is left in it.
Result<void> remove_earlier_web_data(const std::string& program, std::vector<fs::path>& removed) {
  // As folder names, "." and ".." would lead to the shared parent or above it, where the entries
  // belong to other programs. A program file called "..-engine" would yield just that.
  if (program.empty() || program == "." || program == "..") return {};
  const auto folders = platform::default_web_data(program);
  if (!folders) return folders.error();
  for (const auto& [folder, entries] : *folders) {
    std::error_code ec;
    // symlink_status does not follow links, so a link standing in for the folder is skipped and
    // nothing behind it is touched.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    std::vector<fs::path> gone;
    for (const auto entry : entries) {
      const fs::path place = folder / entry;
      // A dangling link still counts as present here, and remove_all deletes a link itself, not
      // its target.
      if (!fs::exists(fs::symlink_status(place, ec))) continue;
      fs::remove_all(place, ec);
      if (ec) return make_error(ec).prefixed("cannot remove " + place.string() + ": ");
      log().info("removed {:?}", place.string());
      gone.push_back(place);
    }
    // Only a folder that lost an entry in this call is considered. fs::remove refuses a folder
    // that is not empty, so a file created just after the is_empty test survives. When the folder
    // goes, it alone is reported in place of its entries.
    if (!gone.empty() && fs::is_empty(folder, ec) && fs::remove(folder, ec)) {
      log().info("removed {:?}", folder.string());
      gone = {folder};
    }
    removed.insert(removed.end(), gone.begin(), gone.end());
  }
  return {};
}

}  // namespace

// The file name is kept unchanged, so launcher_name gets the same result from the copy as from the
// original; uninstall removes the whole "uninstall" folder.
fs::path kept_uninstaller(const InstallPaths& paths, const fs::path& program) {
  return paths.data_dir / "uninstall" / program.filename();
}

void add_menu_entry(const InstallPaths& paths, const AppInfo& info,
                    const std::optional<fs::path>& program, std::string_view icon) {
  platform::DesktopApp app{.app_id = info.app_id,
                           .name = info.name,
                           .bundle = paths.bundle,
                           .fallback_icon = std::string(icon),
                           .uninstaller = {}};
  if (program) {
    const auto kept = kept_uninstaller(paths, *program);
    if (auto copied = copy_program(*program, kept); copied) {
      app.uninstaller = kept;
    } else {
      // The entry is still added below, with its uninstaller left empty.
      log().warn("the menu entry gets no uninstall action: {}", copied.error().message);
    }
  }
  if (auto added = platform::add_to_desktop(app); !added) {
    log().warn("could not add {} to the desktop's menu: {}", info.name, added.error().message);
  } else {
    for (const auto& file : *added)
      log().info("wrote {:?}", file.string());
  }
}

Result<std::vector<fs::path>> uninstall(const AppInfo& info) {
  const auto found = InstallPaths::of(info);
  if (!found) return found.error();
  const InstallPaths& paths = *found;
  // Held in a local until the function returns, so settling a killed run and all the removals
  // happen under the lock.
  const auto lock = take_install_lock(paths);
  if (!lock) return lock.error();
  settle_killed_run(paths);
  // Before the kept copy, which may be this very program, is removed.
  const std::string launcher = launcher_name();

  std::vector<fs::path> places = {paths.bundle,
                                  paths.component_dir,
                                  paths.manifest,
                                  paths.file_record(),
                                  paths.cache_dir,
                                  paths.journal(),
                                  paths.legacy_journal(),
                                  paths.data_dir / "app-extra-info.json",
                                  paths.data_dir / "uninstall"};
  // If the menu files cannot be determined, the other places are still removed.
  if (auto menu = platform::desktop_files(info.app_id); menu) {
    places.insert(places.end(), menu->begin(), menu->end());
  }
  std::vector<fs::path> removed;
  for (const auto& place : places) {
    std::error_code ec;
    // Missing places are skipped, not treated as errors, so an uninstall that stopped halfway can
    // be run again.
    if (!fs::exists(fs::symlink_status(place, ec))) continue;
    fs::remove_all(place, ec);
    if (ec) {
      return make_error(ec).prefixed("cannot remove " + place.string() + ": ");
    }
    log().info("removed {:?}", place.string());
    removed.push_back(place);
  }
  if (auto web = remove_earlier_web_data(launcher, removed); !web) return web.error();
  return removed;
}

}  // namespace orbinet::install
