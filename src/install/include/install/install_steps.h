// One install as named steps, and the one place that runs them. Private to the install module:
// run_install is its face.
#pragma once

#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "install/install_run.h"

namespace orbinet::install {

// A step says what it does, what it puts back when a later step fails before the commit, and
// what it removes once the install is committed. Undo and clean-up block (the runner calls them
// on the blocking pool) and cannot fail: what they cannot do they log.
struct InstallStep {
  std::string_view name;
  boost::asio::awaitable<Result<void>> (*run)(InstallRun&) = nullptr;
  void (*undo)(InstallRun&) = nullptr;
  void (*clean_up)(InstallRun&) = nullptr;
  // The step after which nothing goes back.
  bool commits = false;
};

// The install's steps, in order.
std::span<const InstallStep> install_steps();

// Runs `steps` in order until one fails. From the first step with an undo on, the run cannot be
// unwound: cancellation is checked between steps instead, and an exception a step lets escape is
// its failure. A failure before the commit joins the unpacking tasks, then undoes every step
// begun, the newest first (the swap goes back before the staging places go, as an old entry may
// wait in one of them). Once committed, every step's clean-up runs in step order, in one job; a
// run cancelled after its commit still finishes them and then says it was stopped.
boost::asio::awaitable<Result<void>> run_steps(InstallRun& run, std::span<const InstallStep> steps);

// The steps themselves (install_steps_*.cpp).
boost::asio::awaitable<Result<void>> take_lock(InstallRun& run);
boost::asio::awaitable<Result<void>> settle_earlier_run(InstallRun& run);
boost::asio::awaitable<Result<void>> read_feed_and_trust(InstallRun& run);
boost::asio::awaitable<Result<void>> plan_what_to_keep(InstallRun& run);
boost::asio::awaitable<Result<void>> download_and_stage(InstallRun& run);
void remove_staging(InstallRun& run);
void remove_staging_and_downloads(InstallRun& run);
boost::asio::awaitable<Result<void>> swap_and_commit(InstallRun& run);
void undo_swap(InstallRun& run);
void finish_swap(InstallRun& run);
void record_the_install(InstallRun& run);

}  // namespace orbinet::install
