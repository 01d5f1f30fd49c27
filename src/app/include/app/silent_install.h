// An install without windows, for unattended use: the product's own configuration, progress on
// standard output, the outcome as the exit status.
#pragma once

#include <chrono>
#include <memory>

#include "install/install_command.h"
#include "runtime/runtime.h"
#include "runtime/task_scope.h"

namespace orbinet::app {

// 0 when the product was installed; 1 after printing why not. The install is a task of
// `installs`. SIGINT or SIGTERM stops it: 128 and the signal's number once it has joined, or
// after `quit_delay` without it (`installs` is abandoned then).
int run_silent(runtime::Runtime& rt, install::InstallSettings settings,
               std::chrono::milliseconds quit_delay, std::shared_ptr<runtime::TaskScope> installs);

}  // namespace orbinet::app
