// An install without windows, for unattended use: the product's own configuration, progress on
// standard output, the outcome as the exit status.
#pragma once

#include "install/install_command.h"
#include "runtime/runtime.h"

namespace orbinet {

// 0 when the product was installed; 1 after printing why not.
int run_silent(runtime::Runtime& rt, InstallSettings settings);

}  // namespace orbinet
