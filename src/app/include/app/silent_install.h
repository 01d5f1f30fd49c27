// An install without windows, for unattended use: the product's own configuration, progress on
// standard output, the outcome as the exit status.
#pragma once

#include <chrono>

#include "install/install_command.h"
#include "runtime/runtime.h"

namespace orbinet {

// 0 when the product was installed; 1 after printing why not. SIGINT or SIGTERM stops the
// install: 128 and the signal's number once it has joined, or after `quit_delay` without it.
int run_silent(runtime::Runtime& rt, InstallSettings settings,
               std::chrono::milliseconds quit_delay);

}  // namespace orbinet
