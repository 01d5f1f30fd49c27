// Reading and writing files: the only place outside the log that calls the system for it, so
// interrupted and short calls are retried here and nowhere else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace orbinet::platform {

// How create_new_file opens its file. The mode is the one asked for before the umask.
struct NewFile {
  unsigned mode = 0644;
  bool readable = false;  // open for reading too
  bool append = false;
};

// A new file at `path`, close-on-exec; refused when anything is there, a link included (never
// followed).
Result<UniqueFd> create_new_file(const std::filesystem::path& path, NewFile how);

enum class Links { kFollow, kRefuse };

// `path` open for reading, close-on-exec; with kRefuse a symbolic link there is refused.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path, Links links = Links::kFollow);

// An existing file open for reading and writing, close-on-exec, a symbolic link refused.
Result<UniqueFd> open_for_update(const std::filesystem::path& path);

// What a file is, as far as its readers and writers here ask.
struct FileInfo {
  bool regular = false;
  bool directory = false;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
};
// Of the open file `fd`.
Result<FileInfo> file_info(int fd);
// Of the entry at `path` itself (a link is not followed); nothing when there is none.
std::optional<FileInfo> entry_info(const std::filesystem::path& path);

// Removes the file at `path` (a link itself, not its target); none there is no failure.
Result<void> remove_file(const std::filesystem::path& path);

// All of `bytes`, at the file's position.
Result<void> write_all(int fd, std::string_view bytes);
// All of `bytes` at `offset`; the file's position is left as it was.
Result<void> write_at(int fd, std::string_view bytes, std::uint64_t offset);
// Fills `into` from the file's position unless the file ends first; how much it got.
Result<std::size_t> read_all(int fd, std::span<char> into);
// What one read gives from the file's position, at most `into`'s size: 0 at its end.
Result<std::size_t> read_some(int fd, std::span<char> into);
// What one read at `offset` gives, at most `into`'s size: 0 at the file's end.
Result<std::size_t> read_at(int fd, std::span<char> into, std::uint64_t offset);
// Tells the system the file will be read once from start to end.
void advise_sequential(int fd);
// Everything written to `fd` reaches the disk.
Result<void> flush_file(int fd);

// Gives the file `existing` a second name, `name`; refused (EEXIST) when `name` exists.
Result<void> add_name(const std::filesystem::path& existing, const std::filesystem::path& name);

// A new file beside `path` holding `content`, flushed, named ".<name>.tmp-<pid>-<n>"; nothing is
// left of it on failure.
Result<std::filesystem::path> write_temporary_beside(const std::filesystem::path& path,
                                                     std::string_view content, unsigned mode);
// Whether `name` is one write_temporary_beside gives.
bool is_temporary_name(std::string_view name);

// Replaces `path` with `content` all at once: a temporary beside it (write_temporary_beside),
// renamed over it. A failure leaves the old file as it was.
Result<void> replace_file(const std::filesystem::path& path, std::string_view content,
                          unsigned mode = 0666);
// Replaces `path` with a copy of the file `source` the same way, with exactly `mode`.
Result<void> replace_file_with_copy(const std::filesystem::path& source,
                                    const std::filesystem::path& path, unsigned mode);

}  // namespace orbinet::platform
