#include "install/install_command.h"

#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "core/log.h"
#include "core/redact.h"
#include "install/env.h"
#include "install/install_state.h"
#include "platform/open_app.h"
#include "runtime/async_mutex.h"
#include "runtime/blocking.h"
#include "runtime/spawn.h"
#include "runtime/task_scope.h"

namespace orbinet::install {
namespace {

namespace asio = boost::asio;

// True from an accepted install's start until its observer has been told the end.
std::atomic<bool> RUNNING_INSTALL{false};  // NOLINT(readability-identifier-naming)

spdlog::logger& log() {
  return logger(target::kMain);
}

// Where this install's error report would go, once the report server has said so.
struct ReportSlot {
  runtime::AsyncMutex mutex;
  std::string address;
};

asio::awaitable<void> fetch_report_address(std::string app_id, std::string version,
                                           std::shared_ptr<ReportSlot> slot,
                                           report::ReportSettings settings) {
  auto address = co_await report::get_bug_report_config(std::move(app_id), std::move(version),
                                                        std::move(settings));
  if (!address) co_return;
  log().info("get report url: {}", redact_address(*address));
  const auto held = co_await slot->mutex.scoped_lock();
  slot->address = std::move(*address);
  log().info("success get bug report config");
}

// Clears the running flag on every way out, an escaping exception included.
class RunningGuard {
 public:
  RunningGuard() = default;
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
  ~RunningGuard() { release(); }
  void release() {
    if (held_) RUNNING_INSTALL.store(false);
    held_ = false;
  }

 private:
  bool held_ = true;
};

// An unexpected exception still ends the install as a failure the observer is told.
asio::awaitable<Result<void>> run_guarded(ObserverHandle observer, const AppInfo& info,
                                          InstallOptions options) {
  try {
    co_return co_await run_install(std::move(observer), info, std::move(options));
  } catch (const boost::system::system_error& e) {
    // Stopped: the installer is quitting.
    if (e.code() == asio::error::operation_aborted) {
      co_return make_error(ErrorKind::kCancelled, "the install was stopped");
    }
    co_return make_error(std::string("install panicked: ") + e.what());
  } catch (const std::exception& e) {
    co_return make_error(std::string("install panicked: ") + e.what());
  }
}

// The run and, after a failure, its report: the end the observer is to be told, nothing when the
// installer is quitting.
asio::awaitable<std::optional<InstallResult>> run_and_report(ObserverHandle observer,
                                                             const AppInfo& info,
                                                             const InstallSettings& settings,
                                                             std::shared_ptr<ReportSlot> slot) {
  auto outcome = co_await run_guarded(observer, info, settings.pipeline);
  if (!outcome && outcome.error().kind == ErrorKind::kCancelled) {
    // The installer is quitting: nothing more is sent, but what this install started is still
    // stopped and joined.
    log().info("install stopped: {}", outcome.error().message);
    co_return std::nullopt;
  }
  if (outcome) co_return InstallResult{.error = false, .message = std::nullopt};
  // The message is shown and logged: an address in it keeps no credentials.
  const std::string text = redact_addresses_in(outcome.error().message);
  log().error("failed to install app: {}", text);
  if (const auto phase = outcome.error().phase; phase != Phase::kNone) {
    log().info("the install ended in {}: a {} failure", to_string(phase),
               to_string(outcome.error().kind));
  }
  // Never wait for the address: a report that is not known yet is not sent.
  if (const auto held = slot->mutex.try_scoped_lock()) {
    const std::string address = slot->address;
    if (!address.empty()) {
      log().info("report error to {}", redact_address(address));
      co_await report::report_error_to_server(address, info.app_id, info.name, settings.version,
                                              settings.report);
    }
  }
  co_return InstallResult{.error = true, .message = text};
}

}  // namespace

asio::awaitable<std::optional<InstallResult>> install_one(ObserverHandle observer, AppInfo info,
                                                          InstallSettings settings) {
  if (RUNNING_INSTALL.exchange(true)) co_return std::nullopt;
  RunningGuard running;

  auto slot = std::make_shared<ReportSlot>();
  // The report-address task belongs to this install: stopped and joined before it returns,
  // however the run ends.
  runtime::TaskScope tasks(runtime::context_of(co_await asio::this_coro::executor));
  tasks.spawn(fetch_report_address(info.app_id, settings.version, slot, settings.report));

  if (auto feed = get_feed_url_from_env(settings.feed_url)) info.feed_url = std::move(*feed);
  log().info("install {}/{}/{}, name: {}, {}, feed {}", info.business, info.product, info.brand,
             info.name, info.app_id, redact_address(info.feed_url));

  auto run = run_and_report(observer, info, settings, slot);
  const auto result = co_await tasks.run_and_close(std::move(run));
  if (!result) co_return std::nullopt;
  send_install_finished(observer, *result);
  running.release();
  if (result->error) co_return result;
  if (const auto bundle = application_bundle(info.name)) {
    const auto open = [&] { return platform::open_app(settings.pipeline.helpers.open, *bundle); };
    const auto opened = co_await runtime::blocking(open);
    if (!opened) log().warn("cannot open {:?}: {}", bundle->string(), opened.error().message);
  }
  co_return result;
}

}  // namespace orbinet::install
