#include "install/install_pipeline.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/ranges.h>

#include "core/build_settings.h"
#include "core/log.h"
#include "core/text.h"
#include "install/install_components.h"
#include "install/install_state.h"
#include "install/manifests.h"
#include "install/roles.h"
#include "parser/parser.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/blocking.h"
#include "runtime/spawn.h"
#include "util/atomic_file.h"
#include "util/dirs.h"
#include "util/privileged.h"
#include "util/swap.h"

namespace orbinet {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr double kPercent = 100.0;

spdlog::logger& log() {
  return logger(target::kMain);
}

// One Downloading event per progress message: the latest count of every role, summed.
asio::awaitable<void> aggregate_progress(shell::AppHandle app,
                                         runtime::Receiver<download::Progress> progress,
                                         std::uint64_t total) {
  std::map<std::string, std::uint64_t> received;
  while (auto message = co_await progress.recv()) {
    received[message->first] = message->second;
    std::uint64_t sum = 0;
    for (const auto& [role, bytes] : received)
      sum += bytes;
    const double share =
        static_cast<double>(std::min(sum, total)) / static_cast<double>(total) * kPercent;
    update_install_state(app, InstallState::Downloading, std::nullopt, share, total);
  }
}

Result<void> remove_old_bundle(const fs::path& bundle) {
  if (!util::entry_exists(bundle)) return {};
  std::error_code ec;
  fs::remove_all(bundle, ec);
  if (!ec) return {};
  // Placed by another user or by an administrator: ask for the rights to remove it.
  auto removed = util::execute_command_with_gui_sudo("rm", {"-rf", bundle.string()});
  if (!removed) return removed.error();
  return {};
}

// Folders and files of an install in the making, removed on every way out.
struct Staging {
  explicit Staging(std::array<fs::path, 3> p) : paths(std::move(p)) {}
  std::array<fs::path, 3> paths;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    for (const auto& p : paths) {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  }
};

fs::path staging_of(const fs::path& bundle) {
  return bundle.parent_path() / ("." + bundle.filename().string() + ".orbinet-staging");
}

// Where an update writes down its swap while it makes it.
fs::path swap_journal_of(const fs::path& data_dir) {
  return data_dir / ".orbinet-swap.json";
}

// Unpacks the application archive into the applications directory, where it holds the bundle.
Result<void> extract_application(const std::string& archive, const fs::path& apps_dir) {
  const auto dir = platform::executable_dir();
  if (!dir) return make_error("failed to create `7z` binary command");
  // -spd: the archive's name is a name, never a wildcard that could pick up another file.
  const std::vector<std::string> args = {"x", "-y", "-spd", archive,
                                         "-o" + apps_dir.string() + "/"};
  // fmt writes a list of texts as ["x", "-y", …], each quoted and escaped.
  log().info("run installer: {}", args);
  const auto ran = platform::run_capture((*dir / "7z").string(), args);
  if (!ran) {
    log().info("{}", ran.error().message);
    log().error("Failed to run installer");
    return make_error("exec 7z error");
  }
  if (ran->exit_code < 0) {
    // Ended by a signal: the bundle may be cut short, so it must not count as placed.
    log().info("command exit status None");
    log().error("Failed to run installer");
    return make_error("exec 7z error, error code None");
  }
  const std::string status = "Some(" + std::to_string(ran->exit_code) + ")";
  log().info("command exit status {}", status);
  if (ran->exit_code != 0) {
    std::string output = lossy_utf8(ran->out);
    if (!output.empty() && !output.ends_with('\n')) output += '\n';
    log().info("7z output: {}", output);
    log().error("Failed to run installer");
    return make_error("exec 7z error, error code " + status);
  }
  return {};
}

// Unpacks the application archive beside the bundle's place. The archive must hold exactly the
// bundle at its top level: anything else could land beside other applications.
Result<fs::path> stage_application(const std::string& archive, const fs::path& bundle) {
  const auto made = util::make_empty_dir(staging_of(bundle));
  if (!made) return made.error();
  const auto& staging = *made;
  if (auto extracted = extract_application(archive, staging); !extracted) return extracted.error();
  std::error_code ec;
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(staging, ec))
    top.push_back(entry.path().filename().string());
  if (ec) return make_error(ec);
  if (top.size() != 1 || top[0] != bundle.filename().string() ||
      !fs::is_directory(fs::symlink_status(staging / top[0], ec))) {
    log().error("the application archive holds {} at its top level", top);
    return make_error(fmt::format("the application archive must hold exactly {:?} at its top level",
                                  bundle.filename().string()));
  }
  return staging / top[0];
}

// Renames the new bundle into place, the old one aside. An old bundle that cannot even be moved
// aside is removed with the administrator's rights first, as before.
Result<void> place_bundle(const fs::path& fresh, const fs::path& bundle, util::Swap& swap) {
  auto put = swap.put(fresh, bundle);
  if (put || !util::entry_exists(bundle) || !util::entry_exists(fresh)) return put;
  if (auto removed = remove_old_bundle(bundle); !removed) return removed;
  return swap.put(fresh, bundle);
}

// The download must fit where it goes: better to say so now than to fill the disk.
Result<void> check_free_space(const fs::path& dir, std::uint64_t needed) {
  std::error_code ec;
  const auto space = fs::space(dir, ec);
  if (ec) return make_error(ec);
  if (space.available < needed) {
    return make_error(
        fmt::format("not enough free space in {:?}: the download needs {} bytes, {} bytes are free",
                    dir.string(), needed, space.available));
  }
  return {};
}

// A run killed in the middle of its swap left old entries aside: settle them first, so that the
// earlier version is whole again, components, bundle and manifest together, even if this run fails
// early.
void settle_killed_swap(const AppInfo& info) {
  const auto bundle = application_bundle(info.name);
  const auto data_dir = util::get_appdata_dir(info.name);
  if (!bundle || !data_dir) return;
  const auto component_dir = *data_dir / info.app_id;
  const auto manifest = *data_dir / std::string(kComponentsManifest);
  const auto settled =
      util::Swap::recover_journal(swap_journal_of(*data_dir), [&](const fs::path& target) {
        return target == *bundle || target == manifest || target.parent_path() == component_dir;
      });
  if (!settled) log().error("{}", settled.error().message);
  util::remove_abandoned_temporaries(*data_dir);
  // Old entries without a journal: whatever is in place stays.
  util::Swap::recover(*bundle);
  util::Swap::recover_all_in(component_dir);
  util::Swap::recover(manifest);
}

}  // namespace

InstallOptions default_install_options() {
  return {.config_origin = std::string(build::kConfigServerOrigin),
          .feed_public_key = std::string(build::kFeedPublicKey)};
}

Result<fs::path> application_bundle(const std::string& name) {
  auto apps = platform::applications_dir();
  if (!apps) return apps.error();
  return *apps / (name + ".app");
}

std::string config_feed_url(const InstallOptions& options, const AppInfo& info) {
  return options.config_origin + "/config/mac/" + info.business + "/" + info.product + "/" +
         info.brand + "/" + std::string(parser::kFeedFileName);
}

asio::awaitable<Result<void>> run_install(shell::AppHandle app, const AppInfo& info,
                                          InstallOptions options) {
  update_install_state(app, InstallState::Parsing, std::nullopt, std::nullopt, std::nullopt);
  settle_killed_swap(info);
  const std::string config_url = config_feed_url(options, info);
  auto client = create_http_client(options.feed_timeout, options.speed_floor);
  if (!client) co_return client.error();
  auto feed_client_config = client->config();
  feed_client_config.total_timeout = options.feed_deadline;
  const net::HttpClient feed_client(std::move(feed_client_config));
  // The build checked the key; a bad one here must still not mean an unchecked feed.
  auto feed_key = parser::FeedKey::parse(options.feed_public_key);
  if (!feed_key) {
    co_return make_error("the feed signature key built in is unusable: " +
                         feed_key.error().message);
  }
  auto config = co_await parser::parse_yml(feed_client, info.feed_url, config_url, *feed_key);
  if (!config) {
    log().error("Failed to parse yml: {}", config.error().message);
    co_return config.error();
  }
  if (auto roles = check_feed_roles(config->componments); !roles) {
    log().error("Failed to parse yml: {}", roles.error().message);
    co_return roles.error();
  }
  log().info("get config finish, version: {}", config->version);
  update_install_state(app, InstallState::Downloading, std::nullopt, 0.0, 0);

  const auto data_dir = util::get_appdata_dir(info.name);
  if (!data_dir) co_return data_dir.error();
  const auto component_dir = *data_dir / info.app_id;
  const auto cache_dir = *data_dir / "installer-cache";
  for (const auto& dir : {*data_dir, component_dir, cache_dir}) {
    if (auto d = util::make_dir_exist(dir); !d) {
      co_return make_error(
          fmt::format("cannot create the folder {:?}: {}", dir.string(), d.error().message));
    }
  }

  const std::uint64_t total = calc_totol_download_size(*config);
  log().debug("total download size: {}", total);
  if (auto space = check_free_space(cache_dir, total); !space) {
    log().error("{}", space.error().message);
    co_return space.error();
  }
  const auto executor = co_await asio::this_coro::executor;
  // The aggregator ends when every sender is gone: the downloads' and this one, which is dropped
  // once the downloads are done, so that every Downloading event comes before Installing.
  auto [progress_tx, progress_rx] = runtime::make_channel<download::Progress>();
  std::optional<runtime::Sender<download::Progress>> progress(std::move(progress_tx));
  auto aggregator =
      runtime::spawn(executor, aggregate_progress(app, std::move(progress_rx), total));

  std::vector<runtime::Task<LocalComponent>> tasks;
  tasks.reserve(config->componments.size());
  for (const auto& component : config->componments) {
    tasks.push_back(runtime::spawn(
        executor, download_componment(component, cache_dir, config_url, *feed_key, *progress,
                                      options.component_timeout, options.speed_floor)));
  }
  std::vector<LocalComponent> downloaded;
  downloaded.reserve(tasks.size());
  for (auto& task : tasks) {
    auto done = co_await task.join();
    if (!done) {
      log().error("Failed to download files: {}", done.error().message);
      co_return done.error();
    }
    downloaded.push_back(std::move(*done));
  }
  progress.reset();
  (void)co_await aggregator.join();
  log().info("Download finished");
  for (const auto& c : downloaded) {
    if (!c.path) {
      // A full disk is no server's fault: the user needs the reason to act on it.
      const auto& why = c.local_failure ? c.local_failure : c.feed_refusal;
      co_return make_error(why ? "Download failed: " + *why : std::string("Download failed"));
    }
    // The application archive is what gets opened: never place it unchecked.
    if (c.role == parser::kInstallerRole && c.md5.empty()) {
      log().error("the feed gives no digest for the application archive, refusing it");
      co_return make_error("Download failed");
    }
  }

  std::vector<LocalComponent> support;
  for (const auto& c : downloaded) {
    if (c.role != parser::kInstallerRole) support.push_back(c);
  }
  const auto installer = std::find_if(downloaded.begin(), downloaded.end(), [](const auto& c) {
    return c.role == parser::kInstallerRole;
  });
  if (installer == downloaded.end()) co_return make_error("Failed to run installer");
  const std::string archive = *installer->path;
  const auto bundle = application_bundle(info.name);
  if (!bundle) co_return bundle.error();

  // Everything unpacks beside its place first; only then are the old entries moved aside and the
  // new ones renamed in, and only when all of that has worked is the old version removed. A
  // failure at any point leaves the earlier install as it was.
  const Staging staging({component_dir / kStagingFolder, staging_of(*bundle),
                         *data_dir / ("." + std::string(kComponentsManifest) + ".orbinet-new")});
  util::Swap swap(
      swap_journal_of(*data_dir));  // destroyed first: puts the old entries back unless kept
  // Unpacking, the administrator prompt and removing whole bundles block: they run on the
  // blocking pool, one after another as before, so the swap is never used by two threads at once.
  const auto staged =
      co_await runtime::blocking([&] { return stage_components(support, component_dir, app); });
  if (!staged) co_return staged.error();
  update_install_state(app, InstallState::Installing, std::string(parser::kInstallerRole),
                       std::nullopt, std::nullopt);
  auto staged_app = co_await runtime::blocking([&] { return stage_application(archive, *bundle); });
  if (!staged_app) co_return staged_app.error();

  if (auto in = swap_in_components(support, component_dir, swap); !in) co_return in.error();
  const auto placed =
      co_await runtime::blocking([&] { return place_bundle(*staged_app, *bundle, swap); });
  if (!placed) co_return placed.error();
  const auto manifest = *data_dir / std::string(kComponentsManifest);
  auto written = write_components_json(staging.paths[2], component_dir, support);
  if (written) written = swap.put(staging.paths[2], manifest);
  if (!written) {
    // Without its manifest the application cannot find its components.
    log().error("Failed to write components.json: {}", written.error().message);
    co_return written.error();
  }
  log().info("write components.json");
  // The new version is whole: a run killed from here on keeps it rather than the old one, which is
  // being removed.
  if (auto committed = swap.commit(); !committed) co_return committed.error();
  const auto removed =
      co_await runtime::blocking([&] { return remove_old_bundle(util::Swap::aside_of(*bundle)); });
  if (!removed) co_return removed.error();
  const auto left_over = co_await runtime::blocking([&] { return swap.keep(); });
  for (const auto& left : left_over)
    log().warn("could not remove the earlier version's {:?}", left.string());
  remove_staged(support, component_dir);
  log().info("installer completed");
  remove_download(archive, "Removed installer file");
  co_return Result<void>{};
}

}  // namespace orbinet
