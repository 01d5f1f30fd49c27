// The checks read_index makes of an index's parts, each failing with a message that names the
// fault, and the compact form the reader keeps chunks and files in until the index is whole.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunks/index.h"

namespace orbinet::chunks::detail {

using Sha256Bytes = std::array<std::uint8_t, 32>;

// A checked chunk in a third of a ChunkEntry's memory: its digest as bytes, its length and size
// (both bounded by check_chunk) in 32 bits.
struct ChunkRecord {
  Sha256Bytes sha256{};
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t size = 0;
};

// A checked file, its digest as bytes.
struct FileRecord {
  std::string path;
  std::vector<std::uint32_t> chunks;
  std::uint64_t size = 0;
  Sha256Bytes sha256{};
  unsigned mode = 0;
};

// Deques, so that growing never holds an old and a new copy at once.
using ChunkRecords = std::deque<ChunkRecord>;
using FileRecords = std::deque<FileRecord>;

Result<void> check_sha256(std::string_view hex, std::string_view what);
// `hex` already checked.
Sha256Bytes sha256_bytes(std::string_view hex);
std::string sha256_text(const Sha256Bytes& bytes);

Result<void> check_pack_name(std::string_view name);
Result<void> check_chunk(const ChunkEntry& chunk, std::size_t at);
// No two chunks' pack ranges overlap, and each lies inside [0, pack_size) when it is known.
Result<void> check_pack_ranges(const ChunkRecords& chunks, std::optional<std::uint64_t> pack_size);

// The most chunks a file of `size` bytes is cut into.
std::uint64_t most_chunks(std::uint64_t size);
// Its path, mode and digest.
Result<void> check_file(const FileEntry& file);
// Its chunks in range and adding up to its size.
Result<void> check_file_chunks(std::string_view path, std::uint64_t size,
                               const std::vector<std::uint32_t>& indices,
                               const ChunkRecords& chunks);

// The next directory of the list after `before` (sorted, checked): its path, its place, its
// parent among them.
Result<void> check_dir(std::string_view dir, const std::vector<std::string>& before);
// Files once each, none below another or in a directory not listed, none a directory too.
Result<void> check_tree(const std::vector<std::string>& dirs, const FileRecords& files);

}  // namespace orbinet::chunks::detail
