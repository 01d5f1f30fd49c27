#include "index_checks.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <zstd.h>

#include "chunks/cut.h"
#include "core/text.h"

namespace orbinet::chunks {
namespace {

Error bad(std::string message) {
  return make_error(ErrorKind::kBadInput, std::move(message));
}

constexpr std::size_t kMaxSegment = 255;
constexpr unsigned kPermissionBits = 0777;

}  // namespace

Result<void> check_entry_path(std::string_view path) {
  if (path.empty()) return bad("an empty path");
  if (path.find('\0') != std::string_view::npos) return bad("a path with a NUL");
  if (!is_valid_utf8(path)) return bad("a path that is not valid UTF-8");
  const std::string shown(path);
  if (path.front() == '/') return bad("an absolute path: " + shown);
  if (path.find('\\') != std::string_view::npos) return bad("a path with a backslash: " + shown);
  std::size_t start = 0;
  for (;;) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    if (segment.empty()) return bad("a path with an empty segment: " + shown);
    if (segment == "." || segment == "..")
      return bad("a path with a \"" + std::string(segment) + "\" segment: " + shown);
    if (segment.size() > kMaxSegment) return bad("a path segment over 255 bytes: " + shown);
    if (end == path.size()) return {};
    start = end + 1;
  }
}

namespace detail {

Result<void> check_sha256(std::string_view hex, std::string_view what) {
  const bool ok = hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                  });
  if (!ok) return bad(std::string(what) + ": a SHA-256 that is not 64 lower-case hex digits");
  return {};
}

Result<void> check_pack_name(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return bad("the pack is not a file name beside the index");
  }
  return check_entry_path(name);
}

Result<void> check_chunk(const ChunkEntry& chunk, std::size_t at) {
  const auto what = "chunk " + std::to_string(at);
  if (auto ok = check_sha256(chunk.sha256, what); !ok) return ok;
  if (chunk.size == 0) return bad(what + ": size 0");
  if (chunk.size > kMaxChunk) return bad(what + ": size over 1 MiB");
  if (chunk.length == 0 || chunk.length > ZSTD_compressBound(chunk.size)) {
    return bad(what + ": a compressed length its size cannot have");
  }
  return {};
}

Result<void> check_pack_ranges(const std::vector<ChunkEntry>& chunks,
                               std::optional<std::uint64_t> pack_size) {
  std::vector<std::size_t> order(chunks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return chunks[a].offset < chunks[b].offset; });
  std::uint64_t covered = 0;  // the end of the ranges so far
  for (const std::size_t i : order) {
    const auto& c = chunks[i];
    const auto what = "chunk " + std::to_string(i);
    // Lengths are bounded by check_chunk, so only a huge offset could overflow.
    if (c.offset > UINT64_MAX - c.length) return bad(what + ": a range past any pack");
    if (pack_size && c.offset + c.length > *pack_size)
      return bad(what + ": a range outside the pack");
    if (c.offset < covered) return bad(what + ": a range that overlaps another chunk's");
    covered = c.offset + c.length;
  }
  return {};
}

Result<void> check_file(const FileEntry& file, const std::vector<ChunkEntry>& chunks) {
  if (auto ok = check_entry_path(file.path); !ok) return ok.error().prefixed("a file: ");
  if ((file.mode & ~kPermissionBits) != 0) return bad(file.path + ": a mode beyond 0777");
  if (auto ok = check_sha256(file.sha256, file.path); !ok) return ok;
  std::uint64_t total = 0;
  for (const auto i : file.chunks) {
    if (i >= chunks.size()) return bad(file.path + ": a chunk index out of range");
    // Each size is at most 1 MiB and the text bounds the indices to some 32 million: no overflow.
    total += chunks[i].size;
  }
  if (total != file.size) return bad(file.path + ": chunks that do not add up to its size");
  return {};
}

}  // namespace detail
}  // namespace orbinet::chunks
