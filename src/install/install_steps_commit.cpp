// Swap and commit, and what follows the commit: everything was unpacked beside its place first;
// only now are the old entries moved aside and the new ones renamed in, flushed and committed.
#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "install/desktop.h"
#include "install/install_steps.h"
#include "install/manifests.h"
#include "install/release_record.h"
#include "platform/files.h"
#include "runtime/blocking.h"
#include "util/dirs.h"
#include "util/privileged.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;

spdlog::logger& log() {
  return logger(target::kMain);
}

// Removes `path` with the administrator's rights, as the user cannot, after the prompt of
// `elevate`.
Result<void> remove_as_administrator(const fs::path& path, const fs::path& elevate) {
  auto removed = util::execute_command_with_gui_sudo("/bin/rm", {"-rf", path.string()}, elevate);
  if (!removed) {
    log().error("could not remove {:?} as administrator: {}", path.string(),
                removed.error().message);
    return removed.error();
  }
  return {};
}

// Puts the new bundle in place. An earlier bundle that only the administrator may remove is
// removed as the last step before the commit: a refused prompt then fails the run while
// everything can still go back.
Result<void> place_bundle(const fs::path& fresh, const InstallPaths& paths, const fs::path& elevate,
                          Swap& swap) {
  const auto& bundle = paths.bundle;
  const bool had_bundle = util::entry_exists(bundle);
  const bool needs_administrator = had_bundle && !platform::may_remove_tree(bundle);
  auto put = swap.put(fresh, bundle);
  if (!put) {
    if (!had_bundle || !util::entry_exists(fresh)) return put;
    // Not even moved aside: removed with the administrator's rights, and from then on the new
    // bundle must go in.
    log().info("the earlier bundle cannot be moved aside: {}", put.error().message);
    if (auto removed = remove_as_administrator(bundle, elevate); !removed) return removed;
    return swap.put(fresh, bundle);
  }
  if (needs_administrator) {
    log().info("the earlier bundle can only be removed with the administrator's rights");
    if (auto flushed = swap.flush(); !flushed) return flushed;
    return remove_as_administrator(Swap::aside_of(bundle), elevate);
  }
  return {};
}

// Makes the update the one that stays.
Result<void> flush_and_commit(Swap& swap) {
  // What durability costs an update (the install benchmark reads it).
  const auto started = std::chrono::steady_clock::now();
  if (auto flushed = swap.flush(); !flushed) return flushed;
  log().info("flushed the update before the commit in {} ms",
             std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - started)
                 .count());
  return swap.commit();
}

// The entry an earlier install left under each role, and each entry a component brings, are
// moved aside (removed by swap.finish() once committed).
Result<void> swap_in_components(const std::vector<LocalComponent>& components,
                                const InstallPaths& paths, Swap& swap) {
  for (const auto& c : components) {
    const auto old = paths.component_dir / c.role;
    if (util::entry_exists(old)) {
      log().debug("removing old component dir: {}", c.role);
      if (auto cleared = swap.clear(old); !cleared) return cleared;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(paths.component_staging() / c.role, ec)) {
      if (auto put = swap.put(entry.path(), paths.component_dir / entry.path().filename()); !put) {
        return put;
      }
    }
    if (ec) return make_error(ec);
  }
  return {};
}

// Reads the digests of every file the replaced components placed, for the record.
Result<void> add_component_digests(const fs::path& component_dir,
                                   const std::vector<LocalComponent>& replaced,
                                   FileRecord& record) {
  for (const auto& c : replaced) {
    if (auto added = add_digests(component_dir, record.components.at(c.role).entries); !added) {
      return added;
    }
  }
  return {};
}

// What the earlier install placed and this one does not goes aside too (removed once
// committed), then the manifest, the earlier file record and the bundle.
Result<void> swap_the_rest(const InstallRun& run, const std::vector<fs::path>& gone, Swap& swap) {
  const auto& paths = run.paths;
  for (const auto& entry : gone) {
    if (!util::entry_exists(entry)) continue;
    log().info("removing {:?}: no component of this release places it", entry.string());
    if (auto cleared = swap.clear(entry); !cleared) return cleared;
  }
  auto written =
      write_components_json(paths.manifest_staging(), paths.component_dir, run.placing.components);
  if (written) written = swap.put(paths.manifest_staging(), paths.manifest);
  if (!written) {
    // Without its manifest the application cannot find its components.
    log().error("Failed to write components.json: {}", written.error().message);
    return written;
  }
  log().info("write components.json");
  // The earlier record goes with the commit, the new one comes after it: killed in between, the
  // next update finds none and installs everything again, which is slow but right.
  if (util::entry_exists(paths.file_record())) {
    if (auto cleared = swap.clear(paths.file_record()); !cleared) return cleared;
  }
  const auto& bundle = run.placing.bundle;
  return bundle ? place_bundle(*bundle, paths, run.options.helpers.elevate, swap) : Result<void>{};
}

// Kept components stay as they are. A failure before the commit leaves the earlier install as
// it was once the swap is undone; nothing after it goes back. Blocks throughout.
Result<void> swap_and_commit_now(InstallRun& run, const std::vector<fs::path>& gone) {
  const auto& paths = run.paths;
  auto& swap = *run.swap;
  auto& record = run.placing.record;
  std::vector<LocalComponent> replaced;
  std::copy_if(run.placing.components.begin(), run.placing.components.end(),
               std::back_inserter(replaced), [](const LocalComponent& c) { return !c.kept; });
  if (auto in = swap_in_components(replaced, paths, swap); !in) return in;
  // The new files are read for the record while the update is flushed: one waits on the CPU,
  // the other on the disk. Joined before this returns, whichever way.
  auto digests = std::async(std::launch::async, [&] {
    return add_component_digests(paths.component_dir, replaced, record);
  });
  auto committed = swap_the_rest(run, gone, swap);
  if (committed) {
    // The downloads are not needed once their files are in place: removed beside the flush, as
    // dropping their cached pages takes a while. A failure from here on costs the next run a
    // download, no more.
    auto removed = std::async(std::launch::async, [&] {
      for (const auto& c : replaced) {
        if (c.path) remove_download(*c.path, "Removed zip file");
      }
    });
    committed = flush_and_commit(swap);
    removed.get();
  }
  auto recorded = digests.get();
  if (!committed) return committed;
  // Without the record the next update installs everything again: worth a warning, no more.
  if (recorded) recorded = write_file_record(paths.file_record(), record);
  if (!recorded) {
    log().warn("could not record the installed files in {:?}: {}", paths.file_record().string(),
               recorded.error().message);
  }
  return {};
}

void empty_folder(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
    if (removed) log().warn("could not remove {:?}: {}", entry.path().string(), removed.message());
  }
}

}  // namespace

boost::asio::awaitable<Result<void>> swap_and_commit(InstallRun& run) {
  const auto gone = left_behind(run.installed, run.placing.components, run.placing.names,
                                run.paths.component_dir);
  run.swap.emplace(run.paths.journal());
  // The swap is used by one thread at a time: these blocking steps run one after another.
  auto swapped = co_await runtime::blocking([&] { return swap_and_commit_now(run, gone); });
  if (!swapped) co_return swapped.error().during(Phase::kSwap);
  co_return Result<void>{};
}

void undo_swap(InstallRun& run) {
  if (run.swap) run.swap->undo();
}

void finish_swap(InstallRun& run) {
  // Each one it could not remove is logged with the reason.
  (void)run.swap->finish();
}

void record_the_install(InstallRun& run) {
  auto& record = run.record;
  record.installed = run.config.version;
  // Installed on purpose: what came before it is no longer the floor.
  if (run.options.allow_downgrade && !run.trust.keys.empty()) {
    record.highest_signed = run.config.version;
  }
  save_release_record(run.paths.release_record(), record);
  add_menu_entry(run.paths, run.info, run.options.keep_program, run.options.menu_icon);
  log().info("installer completed");
  if (const auto& archive = run.downloaded[*run.application].path) {
    remove_download(*archive, "Removed installer file");
  }
  // Nothing in the cache is needed any more: names an older installer used, and temporaries.
  empty_folder(run.paths.cache_dir);
}

}  // namespace orbinet::install
