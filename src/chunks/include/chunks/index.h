// The index of a component's chunks: which chunks its files are made of, and where each lies,
// compressed, in the pack beside it, and the tree's directories, so that an empty one is rebuilt
// too. Written and read as compact JSON:
// {"format":"orbinet-chunks-1","pack":"<pack's file name>","chunks":[["<sha256>",offset,length,
// size],...],"dirs":["engine","engine/bin",...],"files":[{"path":"engine/run.txt","mode":420,
// "size":6,"sha256":"<sha256>","chunks":[0,...]},...]}
// `dirs` holds every directory below the tree's root, sorted (bytewise), each after its parent;
// every file lies in a listed directory (or at the root) and below no other file, so a rebuild
// makes the directories first, in order. A file has at most size / 16 KiB + 1 chunks (none when
// empty), since only its last chunk is shorter than 16 KiB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orbinet::chunks {

inline constexpr std::string_view kIndexFormat = "orbinet-chunks-1";

struct ChunkEntry {
  std::string sha256;        // of the uncompressed bytes
  std::uint64_t offset = 0;  // in the pack
  std::uint64_t length = 0;  // in the pack, compressed
  std::uint64_t size = 0;    // uncompressed
  friend bool operator==(const ChunkEntry&, const ChunkEntry&) = default;
};

struct FileEntry {
  std::string path;  // relative, '/'-separated
  unsigned mode = 0644;
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<std::uint32_t> chunks;  // indices into Index::chunks, in file order
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Index {
  std::string pack;  // the pack's file name, beside the index
  std::vector<FileEntry> files;
  std::vector<ChunkEntry> chunks;
  std::vector<std::string> dirs;  // relative, '/'-separated, sorted, each after its parent
  friend bool operator==(const Index&, const Index&) = default;
};

// What a reader takes at most.
inline constexpr std::size_t kMaxIndexText = std::size_t{64} << 20U;
inline constexpr std::size_t kMaxIndexChunks = 1'000'000;
inline constexpr std::size_t kMaxIndexFiles = 200'000;
inline constexpr std::size_t kMaxIndexDirs = 200'000;
// The chunks of all files together: so many make a tree of some 60 GiB at the least.
inline constexpr std::size_t kMaxIndexReferences = 4'000'000;
inline constexpr std::size_t kMaxEntryPath = 4096;

// The index in `text`, checked whole: a bad-input error naming the first fault. It is read as a
// stream of JSON events, never as a whole tree, and refused at the first fault or limit: what
// a read keeps is what its text names, compactly (a chunk in 48 bytes), so a hostile text of the
// largest size takes some tens of MiB besides itself. With `pack_size`, every chunk must lie
// inside a pack of that size.
Result<Index> read_index(std::string_view text,
                         std::optional<std::uint64_t> pack_size = std::nullopt);

std::string write_index(const Index& index);

// Whether `path` may name a file or directory of an index: at most 4096 bytes, relative,
// '/'-separated, valid UTF-8, no empty, "." or ".." segment, backslash or NUL, no segment over
// 255 bytes. The error names the fault.
Result<void> check_entry_path(std::string_view path);

}  // namespace orbinet::chunks
