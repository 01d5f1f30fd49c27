#include "app/silent_install.h"

#include <atomic>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/commands.h"
#include "app/product_config.h"
#include "app/progress_view.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "install/manifests.h"
#include "platform/terminal.h"
#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "runtime/task_scope.h"
#include "util/dirs.h"

namespace orbinet::app {
namespace {

namespace asio = boost::asio;

// How the silent install's wait ended.
struct SilentEnd {
  std::optional<install::InstallResult> result;
  std::exception_ptr failure;  // thrown on in run_silent, once the install has joined
  bool abandoned = false;      // stopped by a signal, it did not end within the quit delay
};

asio::awaitable<void> install_and_tell(install::ObserverHandle observer, install::AppInfo info,
                                       install::InstallSettings settings,
                                       runtime::Sender<SilentEnd> tell) {
  SilentEnd end;
  try {
    end.result =
        co_await install::install_one(std::move(observer), std::move(info), std::move(settings));
  } catch (...) {
    end.failure = std::current_exception();
  }
  (void)tell.try_send(std::move(end));
}

asio::awaitable<void> stop_then_tell(std::shared_ptr<runtime::TaskScope> installs,
                                     std::chrono::steady_clock::time_point deadline,
                                     runtime::Sender<SilentEnd> tell) {
  const bool ended = co_await stop_installs(*installs, deadline);
  if (!ended) {
    SilentEnd end{.result = std::nullopt, .failure = nullptr, .abandoned = true};
    (void)tell.try_send(std::move(end));
  }
}

// The install as a task of a scope of its own. SIGINT or SIGTERM cancels it, as quit_app does in
// the window: the run ends once it has joined, or at the quit delay without it.
asio::awaitable<SilentEnd> run_stoppable(install::ObserverHandle observer, install::AppInfo info,
                                         install::InstallSettings settings,
                                         std::chrono::milliseconds quit_delay,
                                         std::shared_ptr<runtime::TaskScope> installs,
                                         std::shared_ptr<std::atomic<int>> signalled) {
  const auto ex = co_await asio::this_coro::executor;
  auto channel = runtime::make_channel<SilentEnd>(2);
  auto told = std::move(channel.second);
  asio::signal_set signals(ex, SIGINT, SIGTERM);
  signals.async_wait([ex, installs, tell = channel.first, quit_delay, signalled](
                         const boost::system::error_code& ec, int signal) {
    if (ec) return;
    signalled->store(signal);
    const auto deadline = std::chrono::steady_clock::now() + quit_delay;
    runtime::spawn_detached(ex, stop_then_tell(installs, deadline, tell),
                            "stopping the install on a signal");
  });
  auto body = install_and_tell(std::move(observer), std::move(info), std::move(settings),
                               std::move(channel.first));
  installs->spawn(std::move(body));
  // The install always tells: the signal's sender cannot keep this waiting.
  auto end = co_await told.recv();
  signals.cancel();
  if (!end) co_return SilentEnd{.result = std::nullopt, .failure = nullptr, .abandoned = false};
  if (!end->abandoned) {
    co_await installs->join();
  }
  co_return std::move(*end);
}

}  // namespace

int run_silent(runtime::Runtime& rt, install::InstallSettings settings,
               std::chrono::milliseconds quit_delay, std::shared_ptr<runtime::TaskScope> installs) {
  const std::string installer(build::kInstallerName);
  auto info = product_app_info(build::kProductConfig);
  if (!info) {
    std::cerr << installer << ": " << info.error().message << '\n';
    return 1;
  }
  // No window, no page: the install reports to the view alone.
  const auto view = std::make_shared<ProgressView>(std::cout, platform::stdout_is_terminal());
  install::ObserverHandle observer = view;
  auto signalled = std::make_shared<std::atomic<int>>(0);
  auto end = runtime::block_on(rt, run_stoppable(observer, *info, std::move(settings), quit_delay,
                                                 std::move(installs), signalled));
  if (end.failure) std::rethrow_exception(end.failure);
  const auto& result = end.result;
  // An install stopped, or refused, told the view no end.
  if (!result) view->finish();
  if (const int signal = signalled->load(); signal != 0 && (!result || result->error)) {
    std::cerr << installer << ": install stopped\n";
    constexpr int kSignalStatus = 128;
    return kSignalStatus + signal;
  }
  if (!result || result->error) {
    std::cerr << installer << ": install failed: "
              << (result ? printable(result->message.value_or("")) : "another install is running")
              << '\n';
    if (const auto log = util::log_file_path(info->app_id, info->name)) {
      std::cerr << "The installer's log is " << log->string() << '\n';
    }
    return 1;
  }
  // What the page writes after a successful install.
  if (const auto extra = product_extra_info(build::kProductConfig)) {
    install::write_extra_app_info(info->name, *extra);
  }
  const auto bundle = install::application_bundle(info->name);
  std::cout << info->name << " is installed" << (bundle ? " in " + bundle->string() : std::string())
            << '\n';
  return 0;
}

}  // namespace orbinet::app
