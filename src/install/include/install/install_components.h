// Unpacking the downloaded support components into the component directory, without touching
// what an earlier install left there until every one of them has unpacked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "install/local_component.h"
#include "install/observer.h"
#include "install/swap.h"

namespace orbinet {

// Where components unpack before they take their places: inside the component directory, so
// that moving them there is a rename.
inline constexpr std::string_view kStagingFolder = ".orbinet-staging";

// The progress an Installing event carries before a component: the share of the components'
// bytes before it, from 0 to 90 (the application's event follows). Of components of no size at
// all it is NaN, which the page receives as no percentage (null).
double installing_progress(std::uint64_t done, std::uint64_t total);

// Unpacks each component's archive into <component_dir>/.orbinet-staging/<role>, turning
// "node_modules.asar_tmp" into "node_modules.asar" there. Sends one Installing event before
// each component. Stops at the first failure; a role that is not a plain file name is refused
// before anything is touched. The component directory itself is not changed.
Result<void> stage_components(const std::vector<LocalComponent>& components,
                              const std::filesystem::path& component_dir,
                              const ObserverHandle& observer);

// Puts the staged components in place through `swap`: the entry an earlier install left under
// each role, and each entry a component brings, are moved aside (removed by swap.finish() once
// committed).
Result<void> swap_in_components(const std::vector<LocalComponent>& components,
                                const std::filesystem::path& component_dir, Swap& swap);

// Removes a downloaded archive, logging `what` at debug level, and then the folder the download
// gave it, once that is empty.
void remove_download(const std::filesystem::path& archive, std::string_view what);

// Removes the staging folder and the components' archives (and their download folders).
void remove_staged(const std::vector<LocalComponent>& components,
                   const std::filesystem::path& component_dir);

// All the steps at once: stage, swap in, commit, finish. On failure the component directory is as
// it was and the archives stay.
Result<void> install_components(const std::vector<LocalComponent>& components,
                                const std::filesystem::path& component_dir,
                                const ObserverHandle& observer);

}  // namespace orbinet
