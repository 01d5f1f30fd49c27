/*
 * Writes the files an index describes, chunk by chunk, into a tree. rebuild_tree makes the folders
 * first, then each file in turn; rebuild_file reads a chunk from an installed file if `local`
 * names one and from the store of fetched chunks otherwise. Each file must match the index's
 * SHA-256 before it gets its final mode. The first failure ends the work and leaves what is
 * already written in place.
 */
#include "install/chunk_rebuild.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "chunks/sha256.h"
#include "core/unique_fd.h"
#include "platform/file_io.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;

// `into` filled from `offset` of the file, which must hold that many bytes there.
Result<void> read_exactly(int fd, std::span<char> into, std::uint64_t offset) {
  // A read may return fewer bytes than asked, so it goes on from where it stopped; zero bytes
  // before the end mean the file is too short.
  std::size_t got = 0;
  while (got < into.size()) {
    auto n = platform::read_at(fd, into.subspan(got), offset + got);
    if (!n) return n.error();
    if (*n == 0) return make_error(ErrorKind::kBadInput, "a chunk's file ended early");
    got += *n;
  }
  return {};
}

// The installed file a chunk is read from, kept open while the chunks come from it.
class Sources {
 public:
  // The descriptor stays owned by this class and is valid only until a call opens another file. A
  // failed open keeps the earlier file and its descriptor.
  Result<int> open(const fs::path& file) {
    if (fd_ && file == file_) return fd_.get();
    auto fd = platform::open_for_reading(file, platform::Links::kRefuse);
    if (!fd) return fd.error();
    fd_ = std::move(*fd);
    file_ = file;
    return fd_.get();
  }

 private:
  fs::path file_;
  UniqueFd fd_;
};

Result<void> rebuild_file(const fs::path& tree, const chunks::FileEntry& file,
                          const chunks::Index& index,
                          const std::vector<std::optional<LocalChunk>>& local,
                          const FetchPlan& plan, int store_fd, Sources& sources,
                          std::string& buffer) {
  const auto path = tree / fs::path(file.path);
  // Readable by its owner alone until the digest has matched; the index's mode is set last.
  auto out = platform::create_new_file(path, {.mode = 0600});
  if (!out) return out.error().prefixed(fmt::format("cannot create {}: ", file.path));
  chunks::Sha256 digest;
  for (const auto number : file.chunks) {
    const auto& entry = index.chunks[number];
    // The buffer's size tells read_exactly how much to read; sharing one buffer among files saves
    // allocations.
    buffer.resize(static_cast<std::size_t>(entry.size));
    Result<void> read;
    if (const auto& from = local[number]) {
      auto fd = sources.open(from->file);
      read = fd ? read_exactly(*fd, buffer, from->offset) : Result<void>(fd.error());
    } else {
      read = read_exactly(store_fd, buffer, plan.stored_at[number].value_or(0));
    }
    if (!read) return read.error().prefixed(fmt::format("{}: ", file.path));
    digest.update(std::as_bytes(std::span(buffer)));
    if (auto written = platform::write_all(out->get(), buffer); !written) {
      return written.error().prefixed(fmt::format("cannot write {}: ", file.path));
    }
  }
  // Also catches an installed file that changed after find_local_chunks had read it.
  if (digest.finish() != file.sha256) {
    return make_error(
        ErrorKind::kDigest,
        fmt::format("{} rebuilt from chunks is not the file the index names", file.path));
  }
  std::error_code ec;
  // The mask keeps only the permission bits: 04755 becomes 0755, without set-user-ID.
  fs::permissions(path, static_cast<fs::perms>(file.mode & 0777U), fs::perm_options::replace, ec);
  if (ec) return make_error(ec).prefixed(fmt::format("cannot set the mode of {}: ", file.path));
  return {};
}

}  // namespace

Result<void> rebuild_tree(const fs::path& tree, const chunks::Index& index,
                          const std::vector<std::optional<LocalChunk>>& local,
                          const FetchPlan& plan, int store_fd) {
  // Parents before their children, as the index lists them.
  for (const auto& dir : index.dirs) {
    std::error_code ec;
    // Makes one level only, so a folder listed before its parent fails here.
    fs::create_directory(tree / fs::path(dir), ec);
    if (ec) return make_error(ec).prefixed(fmt::format("cannot create the folder {}: ", dir));
  }
  Sources sources;
  std::string buffer;
  for (const auto& file : index.files) {
    if (auto rebuilt = rebuild_file(tree, file, index, local, plan, store_fd, sources, buffer);
        !rebuilt) {
      return rebuilt;
    }
  }
  return {};
}

}  // namespace orbinet::install
