// File system calls whose form differs between systems: swapping two entries in one step,
// flushing to the disk, one process at a time through a lock file, who may remove a tree and
// removing it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.h"
#include "core/unique_fd.h"

namespace orbinet::platform {

// Which entry a path names, so that a later look can tell it from another of the same name.
struct EntryId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const EntryId&, const EntryId&) = default;
};
// The entry at `path` itself (a link is not followed); nothing when there is none.
std::optional<EntryId> entry_id(const std::filesystem::path& path);

// Swaps the entries at `a` and `b` in one step, so neither place is ever empty. False (and
// nothing changed) when the file system or the system cannot do that.
Result<bool> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b);

// Everything written to the file system that holds `path` reaches its disk.
Result<void> flush_file_system(const std::filesystem::path& path);

// An exclusive lock on the folder `path` (flock on the folder itself, so that no lock file is left
// behind), held while the returned descriptor is open. Nothing when another process holds it.
Result<std::optional<UniqueFd>> try_lock_folder(const std::filesystem::path& path);

// Whether this user may remove the tree at `path` with its own rights (remove_tree): every folder
// in it can be written to or is the user's own, and nothing in it is protected by a sticky folder
// it does not own.
bool may_remove_tree(const std::filesystem::path& path);

// Removes the tree at `path` with this user's rights. A folder of the user's own that is
// read-only is made writable first, as the user may; what belongs to others is left as it is.
Result<void> remove_tree(const std::filesystem::path& path);

}  // namespace orbinet::platform
