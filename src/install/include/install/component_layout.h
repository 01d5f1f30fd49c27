// What a component archive must hold at its top: one folder named after its role. Unpacked, its
// top-level entries land directly in the component folder, so loose files there would be
// placed beside every other component's, and two components could overwrite each other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "util/archive_listing.h"

namespace orbinet::install {

// What is wrong with `entries` as the top of the archive of the component `role`, or nothing.
// The top must be the folder named `role`; for "node_modules", the file
// "node_modules.asar_tmp" may stand beside it or instead of it.
std::optional<std::string> component_layout_fault(const std::vector<util::ArchiveEntry>& entries,
                                                  std::string_view role);

// A listing the tool could not even be run for, as unpacking would have failed: "exec 7z
// error", the reason logged.
Error tool_failure(const Error& listing);

// Lists `archive` with the 7z in `tool_dir` and checks its top; returns the listing. An archive
// the tool cannot list is refused with the tool's own reason.
Result<std::vector<util::ArchiveEntry>> check_component_archive(
    const std::filesystem::path& archive, std::string_view role,
    const std::filesystem::path& tool_dir);

}  // namespace orbinet::install
