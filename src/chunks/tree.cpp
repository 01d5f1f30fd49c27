/*
 * Cuts the files below a directory into chunks, writes each distinct chunk once to a new pack and
 * returns the index that describes them. The tree is listed and sorted first; then each file is
 * streamed through a digest, a cutter and a pack writer shared by all files. The pack is created
 * only after the listing, so one placed inside the tree does not list itself. If chunking fails,
 * the pack is removed again.
 */
#include "chunks/tree.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "chunks/cut.h"
#include "chunks/pack.h"
#include "platform/file_io.h"

namespace orbinet::chunks {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadPiece = std::size_t{256} << 10U;

Error bad(std::string message) {
  return make_error(ErrorKind::kBadInput, std::move(message));
}

struct Listed {
  std::string path;  // relative, '/'-separated
  fs::path full;
  unsigned mode = 0;
};

// What is below a tree's root, each list sorted by path.
struct Listing {
  std::vector<Listed> files;
  std::vector<std::string> dirs;
};

// The regular files and directories below `root`; anything else refused.
Result<Listing> list_tree(const fs::path& root) {
  std::error_code ec;
  Listing listing;
  fs::recursive_directory_iterator it(root, ec);
  // A failure to open, advance or read a status ends the loop with ec set, and the one test after
  // the loop reports it.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Does not follow links, so a link is seen as itself and refused instead of being taken for
    // its target.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    auto relative = it->path().lexically_relative(root).generic_string();
    if (fs::is_symlink(status)) return bad(relative + " is a link, which chunks cannot hold");
    const bool dir = fs::is_directory(status);
    if (!dir && !fs::is_regular_file(status)) return bad(relative + " is not a regular file");
    // The same rule the index reader applies, so a path it would refuse fails here before anything
    // is written.
    if (auto ok = check_entry_path(relative); !ok) return ok.error();
    if (dir) {
      listing.dirs.push_back(std::move(relative));
      continue;
    }
    // Drops set-user-ID, set-group-ID and sticky bits, which check_file would refuse.
    const auto mode = static_cast<unsigned>(status.permissions()) & 0777U;
    listing.files.push_back({std::move(relative), it->path(), mode});
  }
  if (ec) return make_error(ec).prefixed("cannot list " + root.string() + ": ");
  // Directory iteration has no fixed order. Sorting makes the order of files and chunks
  // repeatable, and check_dir needs the directories sorted.
  std::sort(listing.files.begin(), listing.files.end(),
            [](const Listed& a, const Listed& b) { return a.path < b.path; });
  std::sort(listing.dirs.begin(), listing.dirs.end());
  return listing;
}

// Appends the chunks of files to the pack, each distinct one once.
class PackWriter {
 public:
  PackWriter(int fd, Index& index) : fd_(fd), index_(index) {}

  // Returns the chunk's position in the index, the old one if the same bytes were added before.
  // Frames of 100 and 50 bytes get offsets 0 and 100, which holds only if the descriptor starts at
  // the beginning of an empty file.
  Result<std::uint32_t> add(std::span<const std::byte> bytes) {
    auto sha = sha256_hex(bytes);
    if (const auto found = known_.find(sha); found != known_.end()) return found->second;
    const auto frame = compress_chunk(bytes);
    // Written before it is recorded, so the index does not list a chunk whose write failed.
    if (auto ok = platform::write_all(fd_, frame); !ok) return ok.error();
    const auto at = static_cast<std::uint32_t>(index_.chunks.size());
    index_.chunks.push_back({sha, offset_, frame.size(), bytes.size()});
    offset_ += frame.size();
    known_.emplace(std::move(sha), at);
    return at;
  }

 private:
  int fd_;
  // Borrowed, so the index must outlive the writer.
  Index& index_;
  std::uint64_t offset_ = 0;
  std::unordered_map<std::string, std::uint32_t> known_;
};

// One file read piece by piece: only the bytes of the chunk being cut are kept.
Result<FileEntry> chunk_file(const Listed& file, PackWriter& pack) {
  const auto fd = platform::open_for_reading(file.full, platform::Links::kRefuse);
  if (!fd) return fd.error().prefixed("cannot read " + file.path + ": ");
  platform::advise_sequential(fd->get());
  FileEntry entry{file.path, file.mode, 0, {}, {}};
  Sha256 digest;
  Cutter cutter;
  std::vector<Chunk> cut;
  std::vector<std::byte> pending;  // the stream from pending_start on
  std::uint64_t pending_start = 0;
  std::vector<char> piece(kReadPiece);
  for (bool end = false; !end;) {
    const auto n = platform::read_some(fd->get(), piece);
    if (!n) return n.error().prefixed("cannot read " + file.path + ": ");
    const auto bytes = std::as_bytes(std::span(piece.data(), *n));
    // A read of zero bytes marks the end, but the body still runs once more so that the cutter can
    // hand over its last chunks.
    end = *n == 0;
    digest.update(bytes);
    // The size is summed from the bytes actually read, so it agrees with the digest taken over the
    // same bytes.
    entry.size += *n;
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    cut.clear();
    if (end) {
      cutter.finish(cut);
    } else {
      cutter.feed(bytes, cut);
    }
    for (const auto& c : cut) {
      // Chunk offsets count from the start of the file, while pending starts at pending_start.
      // With that at 300000, a chunk at 350000 begins 50000 bytes into pending.
      const auto from = static_cast<std::size_t>(c.offset - pending_start);
      const auto at = pack.add(std::span(pending).subspan(from, c.length));
      if (!at) return at.error().prefixed("cannot write the pack: ");
      entry.chunks.push_back(*at);
    }
    // Cut bytes are dropped only after the loop, since erasing sooner would shift the positions it
    // computes.
    if (!cut.empty()) {
      const auto done = cut.back().offset + cut.back().length;
      pending.erase(pending.begin(),
                    pending.begin() + static_cast<std::ptrdiff_t>(done - pending_start));
      pending_start = done;
    }
  }
  entry.sha256 = digest.finish();
  return entry;
}

Result<Index> chunk_files(const std::vector<Listed>& files, int pack_fd) {
  Index index;
  // One writer for all files, so a chunk that two files share is stored once.
  PackWriter pack(pack_fd, index);
  for (const auto& file : files) {
    auto entry = chunk_file(file, pack);
    if (!entry) return entry.error();
    index.files.push_back(std::move(*entry));
  }
  if (auto ok = platform::flush_file(pack_fd); !ok)
    return ok.error().prefixed("cannot write the pack: ");
  return index;
}

}  // namespace

Result<Index> chunk_tree(const fs::path& root, const fs::path& pack_path) {
  auto listing = list_tree(root);
  if (!listing) return listing.error();
  auto fd = platform::create_new_file(pack_path, {.mode = 0644});
  if (!fd) return fd.error().prefixed("cannot create " + pack_path.string() + ": ");
  auto index = chunk_files(listing->files, fd->get());
  // Released before the removal below, as some platforms do not delete a file that is still open.
  fd->reset();
  if (!index) {
    // If the removal fails too, the original error is kept and the leftover pack is named in front
    // of it.
    if (auto removed = platform::remove_file(pack_path); !removed) {
      return index.error().prefixed("(the pack " + pack_path.string() +
                                    " is left: " + removed.error().message + ") ");
    }
    return index.error();
  }
  // Only the file name is stored, because check_pack_name refuses anything with a slash.
  index->pack = pack_path.filename().string();
  index->dirs = std::move(listing->dirs);
  return index;
}

}  // namespace orbinet::chunks
