// Unpacking the downloaded support components into the component directory.
#pragma once

#include <filesystem>
#include <vector>

#include "app/local_component.h"
#include "core/error.h"
#include "shell/shell.h"

namespace orbinet {

// Unpacks each component's archive into `component_dir`, replacing the entry an earlier install
// left under its role, deletes the archive, and turns "node_modules.asar_tmp" into
// "node_modules.asar". Sends one Installing event before each component. Stops at the first
// failure; a role that is not a plain file name is refused before anything is touched.
Result<void> install_components(const std::vector<LocalComponent>& components,
                                const std::filesystem::path& component_dir,
                                const shell::AppHandle& app);

}  // namespace orbinet
