/*
 * Checks the parts of an index against its format rules and converts SHA-256 digests between hex
 * text and raw bytes. A check returns an empty success or a bad-input error that says what is
 * wrong. The checks rest on one another: check_chunk bounds the lengths that check_pack_ranges
 * adds up, and check_dir keeps the directory list sorted with parents present, which check_tree
 * counts on when it searches that list.
 */
#include "index_checks.h"

#include <algorithm>
#include <cstdint>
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

bool is_sha256(std::string_view hex) {
  return hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

constexpr std::size_t kMaxSegment = 255;
constexpr unsigned kPermissionBits = 0777;

}  // namespace

// The size, NUL and UTF-8 tests come before the path is copied, so a message that quotes the path
// holds bounded, valid text.
Result<void> check_entry_path(std::string_view path) {
  if (path.empty()) return bad("an empty path");
  if (path.size() > kMaxEntryPath) return bad("a path over 4096 bytes");
  if (path.find('\0') != std::string_view::npos) return bad("a path with a NUL");
  if (!is_valid_utf8(path)) return bad("a path that is not valid UTF-8");
  const std::string shown(path);
  if (path.front() == '/') return bad("an absolute path: " + shown);
  if (path.find('\\') != std::string_view::npos) return bad("a path with a backslash: " + shown);
  // Walks the segments between slashes. "a/b" gives "a" (0 to 1), then "b" (2 to 3), where end
  // reaches the size and the path passes. "a/" comes back with start 2 and an empty segment, so a
  // trailing slash is refused just as a double one is.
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
  if (!is_sha256(hex)) {
    return bad(std::string(what) + ": a SHA-256 that is not 64 lower-case hex digits");
  }
  return {};
}

// Does no checking: it reads 64 characters whatever the length given, so check_sha256 must have
// passed first. Each pair makes one byte, "a7" giving 10 << 4 | 7 = 167.
Sha256Bytes sha256_bytes(std::string_view hex) {
  const auto digit = [](char c) {
    return static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  Sha256Bytes bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(digit(hex[2 * i]) << 4U | digit(hex[2 * i + 1]));
  return bytes;
}

std::string sha256_text(const Sha256Bytes& bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const auto b : bytes) {
    hex += kDigits[b >> 4U];
    hex += kDigits[b & 0xfU];
  }
  return hex;
}

// With '/' refused here, check_entry_path sees a single segment and still turns away "." and "..".
Result<void> check_pack_name(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return bad("the pack is not a file name beside the index");
  }
  return check_entry_path(name);
}

Result<void> check_chunk(const ChunkEntry& chunk, std::size_t at) {
  // Named only when refused: a million of them are checked.
  const auto what = [at] { return "chunk " + std::to_string(at); };
  if (!is_sha256(chunk.sha256)) return check_sha256(chunk.sha256, what());
  if (chunk.size == 0) return bad(what() + ": size 0");
  if (chunk.size > kMaxChunk) return bad(what() + ": size over 1 MiB");
  // ZSTD_compressBound is the worst-case output for an input of that size. Together with the 1 MiB
  // limit it also makes the length fit the 32 bits of a ChunkRecord.
  if (chunk.length == 0 || chunk.length > ZSTD_compressBound(chunk.size)) {
    return bad(what() + ": a compressed length its size cannot have");
  }
  return {};
}

Result<void> check_pack_ranges(const ChunkRecords& chunks, std::optional<std::uint64_t> pack_size) {
  // At most kMaxIndexChunks, so 32 bits index them.
  std::vector<std::uint32_t> order(chunks.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  // Ties in list order, so that the later of two chunks at one offset is named.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return chunks[a].offset < chunks[b].offset || (chunks[a].offset == chunks[b].offset && a < b);
  });
  std::uint64_t covered = 0;  // the end of the ranges so far
  // Sweeps the ranges by rising offset, so comparing with the last end is enough to find an
  // overlap. Ranges 0-10, 10-15 and 12-20 fail at the third, as 12 < 15; touching ranges and gaps
  // both pass.
  for (const std::uint32_t i : order) {
    const auto& c = chunks[i];
    const auto what = [i] { return "chunk " + std::to_string(i); };
    // Lengths are bounded by check_chunk, so only a huge offset could overflow.
    if (c.offset > UINT64_MAX - c.length) return bad(what() + ": a range past any pack");
    if (pack_size && c.offset + c.length > *pack_size)
      return bad(what() + ": a range outside the pack");
    if (c.offset < covered) return bad(what() + ": a range that overlaps another chunk's");
    covered = c.offset + c.length;
  }
  return {};
}

// An upper bound, not an exact count: room for whole kMinChunk pieces and one shorter last piece.
// A file of 3 * kMinChunk bytes may have up to 4.
std::uint64_t most_chunks(std::uint64_t size) {
  return size == 0 ? 0 : size / kMinChunk + 1;
}

Result<void> check_file(const FileEntry& file) {
  if (auto ok = check_entry_path(file.path); !ok) return ok.error().prefixed("a file: ");
  if ((file.mode & ~kPermissionBits) != 0) return bad(file.path + ": a mode beyond 0777");
  return check_sha256(file.sha256, file.path);
}

Result<void> check_file_chunks(std::string_view path, std::uint64_t size,
                               const std::vector<std::uint32_t>& indices,
                               const ChunkRecords& chunks) {
  std::uint64_t total = 0;
  // An index may repeat, and its size then counts each time. An empty list totals 0 and so fits
  // only an empty file.
  for (const auto i : indices) {
    if (i >= chunks.size()) return bad(std::string(path) + ": a chunk index out of range");
    // Each size is at most 1 MiB and there are at most kMaxIndexReferences: no overflow.
    total += chunks[i].size;
  }
  if (total != size) return bad(std::string(path) + ": chunks that do not add up to its size");
  return {};
}

Result<void> check_dir(std::string_view dir, const std::vector<std::string>& before) {
  if (auto ok = check_entry_path(dir); !ok) return ok.error().prefixed("a directory: ");
  const std::string shown(dir);
  // Strictly rising order is what lets the parent be found by binary search below. It also puts
  // "a" ahead of "a/b", so a parent has been seen before its children.
  if (!before.empty() && dir <= before.back()) {
    return bad(shown + (dir == before.back() ? ": a directory listed twice"
                                             : ": a directory out of order"));
  }
  const auto slash = dir.rfind('/');
  if (slash != std::string_view::npos &&
      !std::binary_search(before.begin(), before.end(), dir.substr(0, slash))) {
    return bad(shown + ": a directory whose parent is not listed");
  }
  return {};
}

namespace {

// Whether `path` is among `files`, whose paths `order` sorts.
bool has_file(const FileRecords& files, const std::vector<std::uint32_t>& order,
              std::string_view path) {
  const auto at = std::lower_bound(
      order.begin(), order.end(), path,
      [&](std::uint32_t i, std::string_view p) { return std::string_view(files[i].path) < p; });
  return at != order.end() && files[*at].path == path;
}

bool has_dir(const std::vector<std::string>& dirs, std::string_view path) {
  return std::binary_search(dirs.begin(), dirs.end(), path);
}

}  // namespace

Result<void> check_tree(const std::vector<std::string>& dirs, const FileRecords& files) {
  std::vector<std::uint32_t> order(files.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return files[a].path < files[b].path; });
  // Sorting has put equal paths side by side, so comparing neighbours finds every duplicate.
  for (std::size_t i = 1; i < order.size(); ++i) {
    const auto& path = files[order[i]].path;
    if (path == files[order[i - 1]].path) return bad(path + ": listed twice");
  }
  for (const auto& f : files) {
    if (has_dir(dirs, f.path)) return bad(f.path + ": both a file and a directory");
    std::string_view up = f.path;
    auto slash = up.rfind('/');
    // A listed parent has listed parents (check_dir), and a listed directory is no file.
    if (slash == std::string_view::npos || has_dir(dirs, up.substr(0, slash))) continue;
    // The file is refused either way; the climb only picks the message. For "a/b/c" it tries "a/b"
    // and then "a" as files before blaming an unlisted directory.
    for (; slash != std::string_view::npos; slash = up.rfind('/')) {
      up = up.substr(0, slash);
      if (has_file(files, order, up)) return bad(f.path + ": below the file " + std::string(up));
    }
    return bad(f.path + ": in a directory not listed in dirs");
  }
  return {};
}

}  // namespace detail
}  // namespace orbinet::chunks
