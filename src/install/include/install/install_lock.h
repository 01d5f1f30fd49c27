// One install of a product at a time: two runs would share one download cache, staging and swap
// journal.
#pragma once

#include <optional>

#include "core/error.h"
#include "core/unique_fd.h"
#include "install/install_paths.h"

namespace orbinet::install {

// Takes the product's install lock (on its data folder, made when missing), held until the
// descriptor is closed. Fails with a message that says another installer is at work when it is
// held. Blocks briefly: run it on the blocking pool.
// Nothing when the data folder cannot be made.
Result<std::optional<UniqueFd>> take_install_lock(const InstallPaths& paths);

}  // namespace orbinet::install
