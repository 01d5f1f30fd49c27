// The chunks of the files an earlier install placed, found by cutting them as the publisher cut
// the new release: what an update need not fetch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "chunks/index.h"
#include "install/file_record.h"

namespace orbinet::install {

// Where a chunk of the new release lies among the installed files.
struct LocalChunk {
  std::filesystem::path file;
  std::uint64_t offset = 0;
};

// One per chunk of `index`: where it lies under `root`, or nothing when no installed file holds
// it. Only the record's files are read, each only when it still has the record's size and its
// SHA-256 (a file changed since is passed over whole), never through a link. Blocks.
std::vector<std::optional<LocalChunk>> find_local_chunks(const std::filesystem::path& root,
                                                         const std::vector<PlacedEntry>& installed,
                                                         const chunks::Index& index);

}  // namespace orbinet::install
