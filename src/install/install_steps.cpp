#include "install/install_steps.h"

#include <array>
#include <exception>
#include <string>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/blocking.h"

namespace orbinet::install {
namespace {

namespace asio = boost::asio;

// The whole install, top to bottom. The steps before "download and stage" have nothing to undo;
// nothing goes back after "swap and commit".
constexpr std::array kInstallSteps{
    InstallStep{.name = "lock", .run = take_lock},
    InstallStep{.name = "settle an earlier (killed) run", .run = settle_earlier_run},
    InstallStep{.name = "feed and trust", .run = read_feed_and_trust},
    InstallStep{.name = "plan what to keep", .run = plan_what_to_keep},
    InstallStep{.name = "download and stage",
                .run = download_and_stage,
                .undo = remove_staging,
                .clean_up = remove_staging_and_downloads},
    InstallStep{.name = "swap and commit",
                .run = swap_and_commit,
                .undo = undo_swap,
                .clean_up = finish_swap,
                .commits = true},
    InstallStep{.name = "after the commit", .clean_up = record_the_install},
};

// What a run ends with when the installer stops it.
Error stopped() {
  return make_error(ErrorKind::kCancelled, "the install was stopped");
}

asio::awaitable<bool> cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// Once a step has something to undo, an exception escaping one must not skip the undo: it ends
// the step as the install's driver would end the install.
asio::awaitable<Result<void>> run_caught(const InstallStep& step, InstallRun& run) {
  try {
    co_return co_await step.run(run);
  } catch (const std::exception& e) {
    co_return make_error(std::string("install panicked: ") + e.what());
  }
}

// The unpacking tasks end first: one may still write into a staging place.
asio::awaitable<void> undo(InstallRun& run, std::span<const InstallStep> begun) {
  if (run.unpacking) {
    co_await run.unpacking->join();
  }
  co_await runtime::blocking([&] {
    for (auto step = begun.rbegin(); step != begun.rend(); ++step) {
      if (step->undo) step->undo(run);
    }
  });
}

}  // namespace

std::span<const InstallStep> install_steps() {
  return kInstallSteps;
}

asio::awaitable<Result<void>> run_steps(InstallRun& run, std::span<const InstallStep> steps) {
  // The caller's setting (it is the whole task's) comes back at the end.
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  bool guarded = false;
  bool committed = false;
  std::size_t begun = 0;
  Result<void> outcome;
  for (const auto& step : steps) {
    if (step.undo && !guarded) {
      co_await asio::this_coro::throw_if_cancelled(false);
      guarded = true;
    }
    if (guarded && !committed) {
      const bool stop = co_await cancelled();
      if (stop) {
        outcome = stopped();
        break;
      }
    }
    ++begun;
    if (step.run && guarded) {
      outcome = co_await run_caught(step, run);
    } else if (step.run) {
      outcome = co_await step.run(run);
    }
    if (!outcome) break;
    committed = committed || step.commits;
  }
  if (!outcome && !committed) {
    if (!guarded) co_return outcome;
    const auto undone = steps.first(begun);
    co_await undo(run, undone);
    const bool was_cancelled = co_await cancelled();
    co_await asio::this_coro::throw_if_cancelled(throws);
    if (was_cancelled) co_return stopped();
    co_return outcome;
  }
  // Committed: from here on nothing goes back. What cannot be removed now a later run removes.
  // The steps begun are all of them, unless one after the commit failed.
  co_await runtime::blocking([&] {
    for (const auto& step : steps.first(begun)) {
      if (step.clean_up) step.clean_up(run);
    }
  });
  const bool was_cancelled = co_await cancelled();
  co_await asio::this_coro::throw_if_cancelled(throws);
  if (was_cancelled && outcome) co_return stopped();
  co_return outcome;
}

}  // namespace orbinet::install
