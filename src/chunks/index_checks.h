// The checks read_index makes of an index's parts, each failing with a message that names the
// fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "chunks/index.h"

namespace orbinet::chunks::detail {

Result<void> check_sha256(std::string_view hex, std::string_view what);
Result<void> check_pack_name(std::string_view name);
Result<void> check_chunk(const ChunkEntry& chunk, std::size_t at);
// No two chunks' pack ranges overlap, and each lies inside [0, pack_size) when it is known.
Result<void> check_pack_ranges(const std::vector<ChunkEntry>& chunks,
                               std::optional<std::uint64_t> pack_size);
// Its path, mode and digest, its chunks in range and adding up to its size.
Result<void> check_file(const FileEntry& file, const std::vector<ChunkEntry>& chunks);

}  // namespace orbinet::chunks::detail
