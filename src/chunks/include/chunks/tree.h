// A component's unpacked tree cut into chunks, as its publisher does.
#pragma once

#include <filesystem>

#include "chunks/index.h"

namespace orbinet::chunks {

// Cuts every regular file below `root`, in sorted path order, and appends each distinct chunk
// (by SHA-256), compressed once, to a new file at `pack_path`, which must not exist (the tree is
// listed before it is made). Every directory below `root` is listed in the index, so an empty
// one is rebuilt too. A link or special file is refused. Memory stays at a few chunks
// whatever the tree's size. The index's pack is the pack's file name; on failure no pack is left.
Result<Index> chunk_tree(const std::filesystem::path& root, const std::filesystem::path& pack_path);

}  // namespace orbinet::chunks
