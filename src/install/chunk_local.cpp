/*
 * Looks for the index's chunks in files that are already installed. Each usable file is cut into
 * chunks as it is read, and each chunk's digest is looked up among those the index names. Hits
 * count only once the whole file's SHA-256 matches its installed record. A file that cannot be
 * used is skipped rather than reported as an error; chunks found nowhere keep an empty entry,
 * which plan_fetch takes as missing.
 */
#include "install/chunk_local.h"

#include <span>
#include <string>
#include <unordered_map>

#include "chunks/cut.h"
#include "chunks/sha256.h"
#include "core/log.h"
#include "platform/file_io.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadPiece = std::size_t{1} << 20U;

spdlog::logger& log() {
  return logger(target::kMain);
}

using Wanted = std::unordered_map<std::string, std::vector<std::uint32_t>>;

// The chunks of one file whose digests the index names, with the file's own SHA-256.
struct Found {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> chunks;  // index chunk, offset
  std::string sha256;
};

// Cuts the open file piece by piece; the bytes of the chunk being cut stay in `pending` (at most
// a chunk and a piece) until its end is known.
Result<Found> cut_file(int fd, const Wanted& wanted) {
  chunks::Cutter cutter;
  chunks::Sha256 whole;
  std::vector<chunks::Chunk> cuts;
  std::string pending;
  std::uint64_t pending_at = 0;
  std::string piece(kReadPiece, '\0');
  Found found;
  const auto take = [&] {
    for (const auto& cut : cuts) {
      const auto bytes = std::as_bytes(std::span(pending.data() + (cut.offset - pending_at),
                                                 static_cast<std::size_t>(cut.length)));
      if (const auto hit = wanted.find(chunks::sha256_hex(bytes)); hit != wanted.end()) {
        // The index may list one digest under several numbers, and each of them gets this place.
        for (const auto number : hit->second)
          found.chunks.emplace_back(number, cut.offset);
      }
    }
    // Drops the bytes of finished chunks and moves pending_at, the file offset of the first byte
    // kept: from 1000, with cuts that end at 1700, 700 bytes go and it becomes 1700.
    if (!cuts.empty()) {
      const auto end = cuts.back().offset + cuts.back().length;
      pending.erase(0, static_cast<std::size_t>(end - pending_at));
      pending_at = end;
      cuts.clear();
    }
  };
  for (;;) {
    auto got = platform::read_some(fd, piece);
    if (!got) return got.error();
    if (*got == 0) break;
    const auto bytes = std::as_bytes(std::span(piece.data(), *got));
    whole.update(bytes);
    pending.append(piece.data(), *got);
    cutter.feed(bytes, cuts);
    take();
  }
  // The last chunk ends only with the file, so it comes out here and needs one more take.
  cutter.finish(cuts);
  take();
  found.sha256 = whole.finish();
  return found;
}

}  // namespace

std::vector<std::optional<LocalChunk>> find_local_chunks(const fs::path& root,
                                                         const std::vector<PlacedEntry>& installed,
                                                         const chunks::Index& index) {
  Wanted wanted;
  for (std::uint32_t i = 0; i < index.chunks.size(); ++i)
    wanted[index.chunks[i].sha256].push_back(i);
  std::vector<std::optional<LocalChunk>> local(index.chunks.size());
  for (const auto& entry : installed) {
    if (entry.kind != PlacedEntry::Kind::kFile || entry.size == 0) continue;
    // Must come before the join: operator/ drops root when the right side is absolute.
    if (!chunks::check_entry_path(entry.path)) continue;
    const auto path = root / entry.path;
    const auto info = platform::entry_info(path);
    // A size that differs already shows a change, which spares reading the file.
    if (!info || !info->regular || info->size != entry.size) continue;
    auto fd = platform::open_for_reading(path, platform::Links::kRefuse);
    if (!fd) continue;
    platform::advise_sequential(fd->get());
    auto found = cut_file(fd->get(), wanted);
    if (!found) {
      log().info("cannot read {:?} for its chunks: {}", path.string(), found.error().message);
      continue;
    }
    // Known only after the whole file is read, which is why its hits wait in `found` until now.
    if (found->sha256 != entry.sha256) {
      log().info("{:?} was changed since it was installed: none of its chunks is used",
                 path.string());
      continue;
    }
    for (const auto& [number, offset] : found->chunks) {
      // The first file that holds a chunk wins.
      if (!local[number]) local[number] = LocalChunk{path, offset};
    }
  }
  return local;
}

}  // namespace orbinet::install
