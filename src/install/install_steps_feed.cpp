// The steps before anything of the earlier install is touched: the lock, a killed run settled,
// the feed read and trusted, and what of the earlier install can stay.
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "core/log.h"
#include "install/install_lock.h"
#include "install/install_state.h"
#include "install/install_steps.h"
#include "install/recovery.h"
#include "install/roles.h"
#include "net/warm.h"
#include "parser/parser.h"
#include "runtime/blocking.h"
#include "util/dirs.h"

namespace orbinet::install {
namespace {

namespace asio = boost::asio;

spdlog::logger& log() {
  return logger(target::kMain);
}

Result<void> make_install_folders(const InstallPaths& paths) {
  for (const auto& dir : {paths.data_dir, paths.component_dir, paths.cache_dir}) {
    if (auto d = util::make_dir_exist(dir); !d) {
      return make_error(
          d.error().kind,
          fmt::format("cannot create the folder {:?}: {}", dir.string(), d.error().message),
          d.error().os_code);
    }
  }
  return {};
}

}  // namespace

asio::awaitable<Result<void>> take_lock(InstallRun& run) {
  // Held until this run's last cleanup: a second run at the same time would share the cache, the
  // staging places and the journal.
  auto lock = co_await runtime::blocking([&] { return take_install_lock(run.paths); });
  if (!lock) {
    log().error("{}", lock.error().message);
    co_return lock.error();
  }
  run.lock = std::move(*lock);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> settle_earlier_run(InstallRun& run) {
  // A run killed in the middle of its swap left old entries aside: settled first, so that the
  // earlier version is whole again even if this run fails early.
  co_await runtime::blocking([&] { settle_killed_run(run.paths); });
  co_return Result<void>{};
}

asio::awaitable<Result<void>> read_feed_and_trust(InstallRun& run) {
  const auto& options = run.options;
  const auto& info = run.info;
  run.config_url = config_feed_url(options, info);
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
  run.record =
      co_await runtime::blocking([&] { return read_release_record(run.paths.release_record()); });
  run.trust = parser::FeedTrust{.keys = std::move(*feed_keys),
                                .app_id = info.app_id,
                                .installed_version = run.record.installed,
                                .highest_signed = run.record.highest_signed,
                                .allow_downgrade = options.allow_downgrade};
  // The files' client: its connections go to the pool the downloads take from.
  net::warm_connections(co_await asio::this_coro::executor, *client, info.feed_url,
                        options.warm_connections);
  auto config = co_await parser::parse_yml(feed_client, info.feed_url, run.config_url, run.trust);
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
  run.config = std::move(*config);
  update_install_state(run.observer, InstallState::Downloading, std::nullopt, 0.0, 0, 0);
  if (auto made = make_install_folders(run.paths); !made) co_return made;
  // A signed feed's version is remembered at once: a replay of an older one is refused from now
  // on, even if this install goes no further.
  if (!run.trust.keys.empty()) {
    if (auto offered = with_offered(run.record, run.config.version); offered != run.record) {
      run.record = std::move(offered);
      co_await runtime::blocking(
          [&] { save_release_record(run.paths.release_record(), run.record); });
    }
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> plan_what_to_keep(InstallRun& run) {
  const auto& components = run.config.componments;
  run.total = calc_totol_download_size(run.config);
  log().debug("total download size: {}", run.total);
  const bool repair = run.options.repair;
  run.installed = co_await runtime::blocking(
      [&] { return read_installed(run.paths, repair ? std::string() : run.record.installed); });
  run.keep = repair ? std::vector<std::optional<KeepCheck>>(components.size())
                    : keep_checks(components, run.installed, run.paths);
  std::uint64_t needed = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (!run.keep[i]) needed += components[i].size;
  }
  // The download must fit where it goes: better to say so now than to fill the disk. Each
  // archive's unpacked size is booked beside it once its listing is read.
  run.space = std::make_shared<UnpackSpace>();
  if (auto booked = run.space->book_download(run.paths.cache_dir, needed); !booked) {
    log().error("{}", booked.error().message);
    co_return booked.error();
  }
  // A repair and a first install take the archives.
  if (!repair) run.chunks = chunk_roads(components, run.installed, run.paths, run.space);
  co_return Result<void>{};
}

}  // namespace orbinet::install
