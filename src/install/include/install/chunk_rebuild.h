// The files of a new release rebuilt from chunks, in the staging folder only.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "chunks/index.h"
#include "core/error.h"
#include "install/chunk_fetch.h"
#include "install/chunk_local.h"

namespace orbinet::install {

// Rebuilds every file of `index` under `tree`, an empty folder of the staging place: each chunk
// from the installed file that holds it or from the store of fetched ones (`store_fd`, laid out
// by `plan`). A file whose bytes do not have the index's SHA-256 fails it; each gets its mode
// once it is whole. Blocks.
Result<void> rebuild_tree(const std::filesystem::path& tree, const chunks::Index& index,
                          const std::vector<std::optional<LocalChunk>>& local,
                          const FetchPlan& plan, int store_fd);

}  // namespace orbinet::install
