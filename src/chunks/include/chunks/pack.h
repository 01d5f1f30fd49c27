// One chunk in and out of the pack: each a zstd frame of its own, so any one can be fetched by
// its range and unpacked alone.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "chunks/index.h"
#include "chunks/sha256.h"

namespace orbinet::chunks {

// One zstd frame at level 19, its content size in the frame's header.
std::string compress_chunk(std::span<const std::byte> bytes);

// The bytes of `frame`, which must be one whole frame declaring the entry's size and holding
// bytes of the entry's SHA-256; never more than the entry's size is unpacked.
Result<std::string> decompress_chunk(std::string_view frame, const ChunkEntry& entry);

}  // namespace orbinet::chunks
