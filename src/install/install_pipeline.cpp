#include "install/install_pipeline.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "core/log.h"
#include "install/download_phase.h"
#include "install/install_components.h"
#include "install/install_lock.h"
#include "install/install_paths.h"
#include "install/install_state.h"
#include "install/manifests.h"
#include "install/recovery.h"
#include "install/release_record.h"
#include "install/roles.h"
#include "install/staging.h"
#include "install/swap.h"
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

// Removes `path` with the administrator's rights, as the user cannot.
Result<void> remove_as_administrator(const fs::path& path) {
  auto removed = util::execute_command_with_gui_sudo("rm", {"-rf", path.string()});
  if (!removed) {
    log().error("could not remove {:?} as administrator: {}", path.string(),
                removed.error().message);
    return removed.error();
  }
  return {};
}

// Puts the new bundle in place and makes the update the one that stays. An earlier bundle that
// only the administrator may remove is removed as the very last step before the commit: a refused
// prompt then fails the run while everything can still go back.
Result<void> place_bundle_and_commit(const fs::path& fresh, const InstallPaths& paths, Swap& swap) {
  const auto& bundle = paths.bundle;
  const bool had_bundle = util::entry_exists(bundle);
  const bool needs_administrator = had_bundle && !platform::may_remove_tree(bundle);
  auto put = swap.put(fresh, bundle);
  if (!put) {
    if (!had_bundle || !util::entry_exists(fresh)) return put;
    // Not even moved aside: removed with the administrator's rights, and from then on the new
    // bundle must go in.
    log().info("the earlier bundle cannot be moved aside: {}", put.error().message);
    if (auto removed = remove_as_administrator(bundle); !removed) return removed;
    put = swap.put(fresh, bundle);
    if (!put) return put;
  } else if (needs_administrator) {
    log().info("the earlier bundle can only be removed with the administrator's rights");
    if (auto flushed = swap.flush(); !flushed) return flushed;
    if (auto removed = remove_as_administrator(Swap::aside_of(bundle)); !removed) return removed;
  }
  // What durability costs an update (the install benchmark reads it).
  const auto started = std::chrono::steady_clock::now();
  if (auto flushed = swap.flush(); !flushed) return flushed;
  log().info("flushed the update before the commit in {} ms",
             std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - started)
                 .count());
  return swap.commit();
}

// Everything unpacks beside its place first; only then are the old entries moved aside and the
// new ones renamed in, flushed and committed. A failure before the commit leaves the earlier
// install as it was (the caller undoes the swap); nothing after it goes back. Blocks throughout:
// run it on the blocking pool.
Result<void> stage_and_swap(const shell::AppHandle& app, const InstallPaths& paths,
                            const std::vector<LocalComponent>& support, const std::string& archive,
                            Swap& swap) {
  if (auto staged = stage_components(support, paths.component_dir, app); !staged) return staged;
  update_install_state(app, InstallState::Installing, std::string(parser::kInstallerRole),
                       std::nullopt, std::nullopt);
  const auto staged_app = stage_application(archive, paths);
  if (!staged_app) return staged_app.error();
  if (auto in = swap_in_components(support, paths.component_dir, swap); !in) return in;
  auto written = write_components_json(paths.manifest_staging(), paths.component_dir, support);
  if (written) written = swap.put(paths.manifest_staging(), paths.manifest);
  if (!written) {
    // Without its manifest the application cannot find its components.
    log().error("Failed to write components.json: {}", written.error().message);
    return written;
  }
  log().info("write components.json");
  return place_bundle_and_commit(*staged_app, paths, swap);
}

void empty_folder(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
    if (removed) log().warn("could not remove {:?}: {}", entry.path().string(), removed.message());
  }
}

// The download must fit where it goes: better to say so now than to fill the disk.
Result<void> check_free_space(const fs::path& dir, std::uint64_t needed) {
  std::error_code ec;
  const auto space = fs::space(dir, ec);
  if (ec) return make_error(ec).prefixed("cannot tell the free space in " + dir.string() + ": ");
  if (space.available < needed) {
    return make_error(
        ErrorKind::kDiskFull,
        fmt::format("not enough free space in {:?}: the download needs {} bytes, {} bytes are free",
                    dir.string(), needed, space.available));
  }
  return {};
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

asio::awaitable<Result<void>> run_install(shell::AppHandle app, const AppInfo& info,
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
  auto config = co_await parser::parse_yml(feed_client, info.feed_url, config_url, trust);
  if (!config) {
    log().error("Failed to parse yml: {}", config.error().message);
    co_return config.error();
  }
  if (auto roles = check_feed_roles(config->componments); !roles) {
    log().error("Failed to parse yml: {}", roles.error().message);
    co_return roles.error();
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
  if (auto space = check_free_space(paths.cache_dir, total); !space) {
    log().error("{}", space.error().message);
    co_return space.error();
  }
  auto downloaded =
      co_await download_components(app, config->componments, paths.cache_dir, config_url, trust,
                                   {.timeout = options.component_timeout,
                                    .speed_floor = options.speed_floor,
                                    .unknown_size = options.unknown_size_limit},
                                   total);
  if (!downloaded) co_return downloaded.error();
  for (const auto& c : *downloaded) {
    // The application archive is what gets opened: never place it unchecked.
    if (c.role == parser::kInstallerRole && c.md5.empty()) {
      log().error("the feed gives no digest for the application archive, refusing it");
      co_return make_error(ErrorKind::kBadInput, "Download failed");
    }
  }

  std::vector<LocalComponent> support;
  for (const auto& c : *downloaded) {
    if (c.role != parser::kInstallerRole) support.push_back(c);
  }
  const auto installer = std::find_if(downloaded->begin(), downloaded->end(), [](const auto& c) {
    return c.role == parser::kInstallerRole;
  });
  if (installer == downloaded->end()) co_return make_error("Failed to run installer");
  const std::string archive = *installer->path;

  // Destroyed in reverse: the swap goes back before the staging places go, since an old entry may
  // wait in one of them. Both normally happen below, on the blocking pool.
  Staging staging(paths);
  Swap swap(paths.journal());
  // The swap is used by one thread at a time: these blocking steps run one after another.
  const auto swapped = co_await runtime::blocking(
      [&] { return stage_and_swap(app, paths, support, archive, swap); });
  if (!swapped) {
    co_await runtime::blocking([&] {
      swap.undo();
      staging.remove();
    });
    co_return swapped.error();
  }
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
    log().info("installer completed");
    remove_download(archive, "Removed installer file");
    // Nothing in the cache is needed any more: names an older installer used, and temporaries.
    empty_folder(paths.cache_dir);
  });
  co_return Result<void>{};
}

}  // namespace orbinet
