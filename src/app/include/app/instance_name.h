// The name under which one installer at a time runs: two launches meet exactly when they would
// install into the same product data folder, so installs into other homes never refuse each
// other.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace orbinet::app {

// The name for the data folder `data_dir`: a digest of the bundle id and the folder's absolute
// path (links resolved as far as they exist), then the bundle id to read in `ss -x`.
std::string single_instance_id(const std::filesystem::path& data_dir);

// The name for this build's product in the current environment (HOME, XDG_DATA_HOME).
Result<std::string> single_instance_id();

}  // namespace orbinet::app
