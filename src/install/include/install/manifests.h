// The two small files an install leaves in the product's data directory.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "install/local_component.h"

namespace orbinet::install {

inline constexpr std::string_view kComponentsManifest = "componments.json";
inline constexpr std::string_view kExtraInfoFile = "app-extra-info.json";

// "componments.json": one member per role (the last of a role wins), each the component with
// its installed location as "path". Written whole or not at all.
Result<void> write_components_json(const std::filesystem::path& manifest,
                                   const std::filesystem::path& component_dir,
                                   const std::vector<LocalComponent>& components);

// What "componments.json" lists, by role, each with its installed location as `path`; a missing,
// unreadable or malformed manifest lists nothing, and a member of the wrong shape is left out.
std::map<std::string, LocalComponent> read_components_json(const std::filesystem::path& manifest);

// "app-extra-info.json" in the data directory of product `name`: exactly `info`; an empty
// `info` writes nothing. Failures are dropped: the page is not told.
void write_extra_app_info(const std::string& name, const std::string& info);

}  // namespace orbinet::install
