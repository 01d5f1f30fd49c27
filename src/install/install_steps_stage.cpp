// Download and stage: every archive fetched at once and unpacked into its staging place as soon
// as it is verified, then one Installing event per component in feed order while the last
// unpackings end. Nothing of the earlier install is touched.
#include <system_error>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "core/log.h"
#include "install/install_state.h"
#include "install/install_steps.h"
#include "install/progress.h"
#include "runtime/blocking.h"
#include "runtime/spawn.h"
#include "util/dirs.h"

namespace orbinet::install {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

spdlog::logger& log() {
  return logger(target::kMain);
}

// The application archive is what gets opened: never unpacked or placed unchecked.
bool unchecked_application(const LocalComponent& c) {
  return c.role == parser::kInstallerRole && c.md5.empty();
}

// run.staging is filled before the folder is made, so remove_staging has an object to work with
// even when making the folder fails. Both members must be set before download_all, whose callback
// uses run.unpacking without a check.
asio::awaitable<Result<void>> start_staging(InstallRun& run) {
  run.staging.emplace(run.paths);
  // One slot per feed component: an index given to start or wait is a position in this list.
  run.unpacking.emplace(runtime::context_of(co_await asio::this_coro::executor), run.paths,
                        run.space, run.config.componments.size());
  auto made = co_await runtime::blocking(
      [&] { return util::make_empty_dir(run.paths.component_staging()); });
  if (!made) co_return made.error().prefixed("cannot create the staging folder: ");
  co_return Result<void>{};
}

// Each verified archive starts unpacking at once, while the others still download.
asio::awaitable<Result<void>> download_all(InstallRun& run) {
  const auto& components = run.config.componments;
  DownloadPlan plan{.components = components,
                    .keep = run.keep,
                    .chunks = run.chunks,
                    .on_verified = [&run](std::size_t index, const LocalComponent& c) {
                      // The callback returns nothing and so cannot fail the download. It leaves
                      // the archive packed, and the loop over the finished list below reports the
                      // error.
                      if (unchecked_application(c)) return;
                      // A feed size of 0 says nothing about the room the archive takes, so its
                      // size on disk is booked instead. This comes before start, because the
                      // unpacking checks its own need against what is already booked.
                      if (run.config.componments[index].size == 0 && c.path) {
                        std::error_code ec;
                        const auto size = fs::file_size(*c.path, ec);
                        if (!ec) run.space->add_download(run.paths.cache_dir, size);
                      }
                      run.unpacking->start(index, c);
                    }};
  const auto& options = run.options;
  const ComponentLimits limits{.timeout = options.component_timeout,
                               .speed_floor = options.speed_floor,
                               .unknown_size = options.unknown_size_limit};
  auto downloaded = co_await download_components(run.observer, std::move(plan), run.paths.cache_dir,
                                                 run.config_url, run.trust, limits, run.total);
  if (!downloaded) {
    // A digest error is a failure of checking, not of fetching, so it gets the verify phase.
    co_return downloaded.error().during(
        downloaded.error().kind == ErrorKind::kDigest ? Phase::kVerify : Phase::kDownload);
  }
  for (const auto& c : *downloaded) {
    if (unchecked_application(c)) {
      log().error("the feed gives no digest for the application archive, refusing it");
      co_return make_error(ErrorKind::kBadInput, "Download failed").during(Phase::kVerify);
    }
  }
  // wait_for_components passes positions in this list to wait, so the list must have the same
  // order as the feed indexes given to start.
  run.downloaded = std::move(*downloaded);
  co_return Result<void>{};
}

// One Installing event per support component in feed order; each waits until its archive has
// unpacked, which for most happened while the others were downloading.
asio::awaitable<Result<void>> wait_for_components(InstallRun& run) {
  auto& placing = run.placing;
  std::uint64_t support_total = 0;
  for (const auto& c : run.downloaded) {
    // The application's bytes stay out of the total, so the percentages cover the support
    // components alone. With sizes 100 and 300 the two events carry 0 and 100 / 400 * 90 = 22.5
    // percent.
    if (c.role != parser::kInstallerRole) support_total += c.size;
  }
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < run.downloaded.size(); ++i) {
    const auto& c = run.downloaded[i];
    if (c.role == parser::kInstallerRole) {
      run.application = i;
      continue;
    }
    // Sent before the wait and before c.size is added, so the event shows the share finished ahead
    // of this component.
    update_install_state(run.observer, InstallState::Installing, c.role,
                         installing_progress(done, support_total), support_total);
    done += c.size;
    // Listed before the wait: remove_staging_and_downloads walks this list, so the archive of a
    // component whose unpacking fails is in it too.
    placing.components.push_back(c);
    Placed entry{.version = c.version, .size = c.size, .md5 = c.md5, .entries = {}};
    // A kept component takes over its entries from the installed record instead of waiting for a
    // task; at() throws when that record lacks the role.
    if (c.kept) {
      entry.entries = run.installed.record.components.at(c.role).entries;
    } else {
      auto staged = co_await run.unpacking->wait(i);
      if (!staged) co_return staged.error();
      entry.entries = std::move(staged->entries);
    }
    // The names must be taken while the entry still holds its list: the next statement moves it
    // into the record.
    for (auto& name : top_level_names(entry.entries))
      placing.names.push_back(std::move(name));
    placing.record.components[c.role] = std::move(entry);
  }
  co_return Result<void>{};
}

// Then the application's event, waiting for the bundle.
asio::awaitable<Result<void>> wait_for_application(InstallRun& run) {
  // wait_for_components sets this index, so it has to run first. With no application in the list
  // the run fails here.
  if (!run.application) co_return make_error("Failed to run installer");
  const auto& app_component = run.downloaded[*run.application];
  update_install_state(run.observer, InstallState::Installing, std::string(parser::kInstallerRole),
                       std::nullopt, std::nullopt);
  // A kept application has no new bundle: placing.bundle is left as it is and the installed
  // record's entry is carried over.
  if (app_component.kept) {
    run.placing.record.application = run.installed.record.application;
    co_return Result<void>{};
  }
  auto staged = co_await run.unpacking->wait(*run.application);
  if (!staged) co_return staged.error();
  run.placing.bundle = staged->bundle;
  run.placing.record.application = Placed{.version = app_component.version,
                                          .size = app_component.size,
                                          .md5 = app_component.md5,
                                          .entries = std::move(staged->entries)};
  co_return Result<void>{};
}

}  // namespace

// Runs the steps in order and stops at the first error. Download errors already carry their phase,
// while errors from both waiting steps get kUnpack here. The application is waited for only if the
// support components succeeded, and the join comes last, once the results are collected.
asio::awaitable<Result<void>> download_and_stage(InstallRun& run) {
  auto started = co_await start_staging(run);
  if (!started) co_return started;
  auto downloaded = co_await download_all(run);
  if (!downloaded) co_return downloaded;
  auto unpacked = co_await wait_for_components(run);
  if (unpacked) {
    unpacked = co_await wait_for_application(run);
  }
  if (!unpacked) co_return unpacked.error().during(Phase::kUnpack);
  co_await run.unpacking->join();
  co_return Result<void>{};
}

// An empty run.staging means start_staging was not reached, so there is nothing to remove.
void remove_staging(InstallRun& run) {
  if (run.staging) run.staging->remove();
}

// Covers the components wait_for_components has listed, which leaves out the application. One
// without a path has no archive to delete.
void remove_staging_and_downloads(InstallRun& run) {
  remove_staging(run);
  for (const auto& c : run.placing.components) {
    if (c.path) remove_download(*c.path, "Removed zip file");
  }
}

}  // namespace orbinet::install
