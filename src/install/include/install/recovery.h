// What a run that was killed left behind, settled by the next run before it reads a feed, so that
// even a run that then fails leaves one whole version.
#pragma once

#include "install/install_paths.h"

namespace orbinet::install {

// Finishes or undoes a swap the journal records, puts back old entries without a journal, and
// removes half-written files. Blocks: run it on the blocking pool.
void settle_killed_run(const InstallPaths& paths);

}  // namespace orbinet::install
