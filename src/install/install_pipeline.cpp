#include "install/install_pipeline.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "core/log.h"
#include "install/desktop.h"
#include "install/download_phase.h"
#include "install/file_record.h"
#include "install/install_components.h"
#include "install/install_lock.h"
#include "install/install_paths.h"
#include "install/install_state.h"
#include "install/manifests.h"
#include "install/recovery.h"
#include "install/release_record.h"
#include "install/roles.h"
#include "install/staging.h"
#include "install/staging_space.h"
#include "install/staging_tasks.h"
#include "install/swap.h"
#include "install/update_plan.h"
#include "net/warm.h"
#include "parser/parser.h"
#include "platform/files.h"
#include "runtime/blocking.h"
#include "runtime/spawn.h"
#include "util/dirs.h"
#include "util/privileged.h"

namespace orbinet {
namespace {

namespace asio = boost::asio;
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

// Reads the digests of every file the replaced components placed, for the record.
Result<void> add_component_digests(const fs::path& component_dir,
                                   const std::vector<LocalComponent>& replaced,
                                   FileRecord& placed) {
  for (const auto& c : replaced) {
    if (auto added = add_digests(component_dir, placed.components.at(c.role).entries); !added) {
      return added;
    }
  }
  return {};
}

// Everything was unpacked beside its place first; only now are the old entries moved aside
// and the new ones renamed in, flushed and committed. Kept components stay as they are; what
// the earlier install placed and this one does not is moved aside too (removed once committed).
// A failure before the commit leaves the earlier install as it was (the caller undoes the swap);
// nothing after it goes back. Blocks throughout: run it on the blocking pool.
Result<void> swap_and_commit(const InstallPaths& paths, const std::vector<LocalComponent>& support,
                             const std::vector<fs::path>& gone,
                             const std::optional<fs::path>& bundle, const fs::path& elevate,
                             FileRecord& placed, Swap& swap) {
  std::vector<LocalComponent> replaced;
  std::copy_if(support.begin(), support.end(), std::back_inserter(replaced),
               [](const LocalComponent& c) { return !c.kept; });
  if (auto in = swap_in_components(replaced, paths.component_dir, swap); !in) return in;
  // The new files are read for the record while the update is flushed: one waits on the CPU,
  // the other on the disk. Joined before this returns, whichever way.
  auto digests = std::async(std::launch::async, [&] {
    return add_component_digests(paths.component_dir, replaced, placed);
  });
  for (const auto& entry : gone) {
    if (!util::entry_exists(entry)) continue;
    log().info("removing {:?}: no component of this release places it", entry.string());
    if (auto cleared = swap.clear(entry); !cleared) return cleared;
  }
  auto written = write_components_json(paths.manifest_staging(), paths.component_dir, support);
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
  auto committed = bundle ? place_bundle(*bundle, paths, elevate, swap) : Result<void>{};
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
  if (recorded) recorded = write_file_record(paths.file_record(), placed);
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

// A record that cannot be written weakens only the refusal of older feeds: logged, not fatal.
void keep_record(const InstallPaths& paths, const ReleaseRecord& record) {
  if (auto kept = write_release_record(paths.release_record(), record); !kept) {
    log().warn("could not record the versions in {:?}: {}", paths.release_record().string(),
               kept.error().message);
  }
}

}  // namespace

std::string config_feed_url(const InstallOptions& options, const AppInfo& info) {
  return options.config_origin + "/config/mac/" + info.business + "/" + info.product + "/" +
         info.brand + "/" + std::string(parser::kFeedFileName);
}

asio::awaitable<Result<void>> run_install(ObserverHandle app, const AppInfo& info,
                                          InstallOptions options) {
  update_install_state(app, InstallState::Parsing, std::nullopt, std::nullopt, std::nullopt);
  const auto found = InstallPaths::of(info);
  if (!found) co_return found.error();
  const InstallPaths& paths = *found;
  // Held until this run's last cleanup: a second run at the same time would share the cache, the
  // staging places and the journal.
  const auto lock = co_await runtime::blocking([&] { return take_install_lock(paths); });
  if (!lock) {
    log().error("{}", lock.error().message);
    co_return lock.error();
  }
  // A run killed in the middle of its swap left old entries aside: settled first, so that the
  // earlier version is whole again even if this run fails early.
  co_await runtime::blocking([&] { settle_killed_run(paths); });

  const std::string config_url = config_feed_url(options, info);
  auto client = create_http_client(options.feed_timeout, options.speed_floor);
  if (!client) co_return client.error();
  auto feed_client_config = client->config();
  feed_client_config.total_timeout = options.feed_deadline;
  const net::HttpClient feed_client(std::move(feed_client_config));
  // The build checked the keys; a bad one here must still not mean an unchecked feed.
  auto feed_keys = parser::FeedKeys::parse(options.feed_public_key);
  if (!feed_keys) {
    co_return make_error("the feed signature key built in is unusable: " +
                         feed_keys.error().message);
  }
  ReleaseRecord record =
      co_await runtime::blocking([&] { return read_release_record(paths.release_record()); });
  const parser::FeedTrust trust{.keys = std::move(*feed_keys),
                                .app_id = info.app_id,
                                .installed_version = record.installed,
                                .highest_signed = record.highest_signed,
                                .allow_downgrade = options.allow_downgrade};
  // The files' client: its connections go to the pool the downloads take from.
  net::warm_connections(co_await asio::this_coro::executor, *client, info.feed_url,
                        options.warm_connections);
  auto config = co_await parser::parse_yml(feed_client, info.feed_url, config_url, trust);
  if (!config) {
    log().error("Failed to parse yml: {}", config.error().message);
    co_return config.error().during(config.error().kind == ErrorKind::kSignature ? Phase::kSignature
                                                                                 : Phase::kFeed);
  }
  if (auto roles = check_feed_roles(config->componments); !roles) {
    log().error("Failed to parse yml: {}", roles.error().message);
    co_return roles.error().during(Phase::kFeed);
  }
  log().info("get config finish, version: {}", config->version);
  update_install_state(app, InstallState::Downloading, std::nullopt, 0.0, 0, 0);

  for (const auto& dir : {paths.data_dir, paths.component_dir, paths.cache_dir}) {
    if (auto d = util::make_dir_exist(dir); !d) {
      co_return make_error(
          d.error().kind,
          fmt::format("cannot create the folder {:?}: {}", dir.string(), d.error().message),
          d.error().os_code);
    }
  }

  // A signed feed's version is remembered at once: a replay of an older one is refused from now
  // on, even if this install goes no further.
  if (!trust.keys.empty()) {
    if (auto offered = with_offered(record, config->version); offered != record) {
      record = std::move(offered);
      co_await runtime::blocking([&] { keep_record(paths, record); });
    }
  }

  const std::uint64_t total = calc_totol_download_size(*config);
  log().debug("total download size: {}", total);
  const auto& components = config->componments;
  const Installed installed = co_await runtime::blocking(
      [&] { return read_installed(paths, options.repair ? std::string() : record.installed); });
  const auto keep = options.repair ? std::vector<std::optional<KeepCheck>>(components.size())
                                   : keep_checks(components, installed, paths);
  std::uint64_t needed = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (!keep[i]) needed += components[i].size;
  }
  // The download must fit where it goes: better to say so now than to fill the disk. Each
  // archive's unpacked size is booked beside it once its listing is read.
  const auto space = std::make_shared<UnpackSpace>();
  if (auto booked = space->book_download(paths.cache_dir, needed); !booked) {
    log().error("{}", booked.error().message);
    co_return booked.error();
  }

  // Destroyed in reverse: the swap goes back before the staging places go, since an old entry may
  // wait in one of them. Both normally happen below, on the blocking pool.
  Staging staging(paths);
  Swap swap(paths.journal());
  StagingTasks unpacking(runtime::context_of(co_await asio::this_coro::executor), paths, space,
                         components.size());
  // Unpacking tasks must not outlive this run: until they are joined, a cancelled run goes on
  // (each wait ends at once) instead of unwinding past them.
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto abandon = [&]() -> asio::awaitable<void> {
    co_await unpacking.join();
    co_await runtime::blocking([&] {
      swap.undo();
      staging.remove();
    });
    co_await asio::this_coro::throw_if_cancelled(true);
  };
  if (auto made = co_await runtime::blocking(
          [&] { return util::make_empty_dir(paths.component_staging()); });
      !made) {
    co_return made.error().prefixed("cannot create the staging folder: ");
  }
  DownloadPlan plan{.components = components,
                    .keep = keep,
                    .on_verified = [&](std::size_t index, const LocalComponent& c) {
                      // The application archive is what gets opened: never unpacked unchecked.
                      if (c.role == parser::kInstallerRole && c.md5.empty()) return;
                      if (components[index].size == 0 && c.path) {
                        std::error_code ec;
                        const auto size = fs::file_size(*c.path, ec);
                        if (!ec) space->add_download(paths.cache_dir, size);
                      }
                      unpacking.start(index, c);
                    }};
  auto downloaded =
      co_await download_components(app, std::move(plan), paths.cache_dir, config_url, trust,
                                   {.timeout = options.component_timeout,
                                    .speed_floor = options.speed_floor,
                                    .unknown_size = options.unknown_size_limit},
                                   total);
  if (!downloaded) {
    co_await abandon();
    co_return downloaded.error().during(
        downloaded.error().kind == ErrorKind::kDigest ? Phase::kVerify : Phase::kDownload);
  }
  for (const auto& c : *downloaded) {
    // The application archive is what gets opened: never place it unchecked.
    if (c.role == parser::kInstallerRole && c.md5.empty()) {
      log().error("the feed gives no digest for the application archive, refusing it");
      co_await abandon();
      co_return make_error(ErrorKind::kBadInput, "Download failed").during(Phase::kVerify);
    }
  }

  // One Installing event per component in feed order, then the application's; each waits until
  // its archive has unpacked, which for most happened while the others were downloading.
  std::vector<LocalComponent> support;
  std::uint64_t support_total = 0;
  for (const auto& c : *downloaded) {
    if (c.role != parser::kInstallerRole) support_total += c.size;
  }
  std::uint64_t done = 0;
  std::optional<std::size_t> installer;
  std::vector<std::string> placing;
  FileRecord placed;
  Result<void> unpacked;
  for (std::size_t i = 0; i < downloaded->size() && unpacked; ++i) {
    const auto& c = (*downloaded)[i];
    if (c.role == parser::kInstallerRole) {
      installer = i;
      continue;
    }
    update_install_state(app, InstallState::Installing, c.role,
                         installing_progress(done, support_total), support_total);
    done += c.size;
    support.push_back(c);
    Placed entry{.version = c.version, .size = c.size, .md5 = c.md5, .entries = {}};
    if (c.kept) {
      entry.entries = installed.record.components.at(c.role).entries;
    } else if (auto staged = co_await unpacking.wait(i); staged) {
      entry.entries = std::move(staged->entries);
    } else {
      unpacked = staged.error();
      break;
    }
    for (auto& name : top_level_names(entry.entries))
      placing.push_back(std::move(name));
    placed.components[c.role] = std::move(entry);
  }
  if (unpacked && !installer) unpacked = make_error("Failed to run installer");
  std::optional<fs::path> bundle;
  if (unpacked) {
    const auto& app_component = (*downloaded)[*installer];
    update_install_state(app, InstallState::Installing, std::string(parser::kInstallerRole),
                         std::nullopt, std::nullopt);
    if (app_component.kept) {
      placed.application = installed.record.application;
    } else if (auto staged = co_await unpacking.wait(*installer); staged) {
      bundle = staged->bundle;
      placed.application = Placed{.version = app_component.version,
                                  .size = app_component.size,
                                  .md5 = app_component.md5,
                                  .entries = std::move(staged->entries)};
    } else {
      unpacked = staged.error();
    }
  }
  if (!unpacked) {
    co_await abandon();
    co_return unpacked.error().during(Phase::kUnpack);
  }
  co_await unpacking.join();
  co_await asio::this_coro::throw_if_cancelled(true);
  const auto gone = left_behind(installed, support, placing, paths.component_dir);
  // The swap is used by one thread at a time: these blocking steps run one after another.
  const auto swapped = co_await runtime::blocking([&] {
    return swap_and_commit(paths, support, gone, bundle, options.helpers.elevate, placed, swap);
  });
  if (!swapped) {
    co_await runtime::blocking([&] {
      swap.undo();
      staging.remove();
    });
    co_return swapped.error().during(Phase::kSwap);
  }
  const std::optional<std::string> archive = (*downloaded)[*installer].path;
  // Committed: from here on nothing goes back. What cannot be removed now a later run removes.
  co_await runtime::blocking([&] {
    // Each one it could not remove is logged with the reason.
    (void)swap.finish();
    staging.remove();
    remove_staged(support, paths.component_dir);
    record.installed = config->version;
    // Installed on purpose: what came before it is no longer the floor.
    if (options.allow_downgrade && !trust.keys.empty()) record.highest_signed = config->version;
    keep_record(paths, record);
    add_menu_entry(paths, info, options.keep_program, options.menu_icon);
    log().info("installer completed");
    if (archive) remove_download(*archive, "Removed installer file");
    // Nothing in the cache is needed any more: names an older installer used, and temporaries.
    empty_folder(paths.cache_dir);
  });
  co_return Result<void>{};
}

}  // namespace orbinet
