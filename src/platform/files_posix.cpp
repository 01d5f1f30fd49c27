/*
 * Identifies, locks and examines file system entries through POSIX calls. The functions are
 * independent of each other, and the lock lives in the descriptor handed to the caller.
 * may_remove_tree only predicts: it walks the tree and stops at the first obstacle.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/files.h"

namespace orbinet::platform {

namespace fs = std::filesystem;

std::optional<EntryId> entry_id(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return EntryId{.device = static_cast<std::uint64_t>(st.st_dev),
                 .inode = static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::optional<UniqueFd>> try_lock_folder(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno_error();
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return errno_error();
  }
  return std::optional<UniqueFd>(std::move(fd));
}

bool may_remove_tree(const fs::path& path) {
  // Removing an entry needs write and search rights on its folder, tested for the effective user.
  const auto writable = [](const fs::path& dir) {
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  };
  // The entry itself goes from its parent.
  if (!writable(path.parent_path())) return false;
  struct stat st {};
  // With nothing at the path there is nothing to prevent removal.
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISDIR(st.st_mode)) return true;
  if (!writable(path)) return false;
  std::error_code ec;
  const auto uid = ::geteuid();
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0) continue;
    struct stat parent {};
    // In a sticky folder only the entry's owner, the folder's owner or root may remove an entry.
    if (::lstat(it->path().parent_path().c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) &&
        entry.st_uid != uid && parent.st_uid != uid && uid != 0) {
      return false;
    }
    if (S_ISDIR(entry.st_mode) && !writable(it->path())) return false;
  }
  // A walk cut short by an error counts as no.
  return !ec;
}

}  // namespace orbinet::platform
