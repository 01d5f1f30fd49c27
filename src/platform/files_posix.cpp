#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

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
  const auto writable = [](const fs::path& dir) {
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  };
  // The entry itself goes from its parent.
  if (!writable(path.parent_path())) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISDIR(st.st_mode)) return true;
  const auto uid = ::geteuid();
  // A read-only folder of this user's own is made writable by remove_tree: no reason to ask.
  if (!writable(path) && st.st_uid != uid) return false;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0) continue;
    struct stat parent {};
    if (::lstat(it->path().parent_path().c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) &&
        entry.st_uid != uid && parent.st_uid != uid && uid != 0) {
      return false;
    }
    if (S_ISDIR(entry.st_mode) && !writable(it->path()) && entry.st_uid != uid) return false;
  }
  return !ec;
}

Result<void> remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec != std::errc::permission_denied && ec != std::errc::operation_not_permitted) {
    if (ec) return make_error(ec);
    return {};
  }
  // Folders of this user's that refuse their entries' removal are opened up (u+rwx), as the user
  // may; links are neither followed nor changed. Then everything goes.
  const auto uid = ::geteuid();
  std::vector<fs::path> folders{path};
  while (!folders.empty()) {
    const auto folder = std::move(folders.back());
    folders.pop_back();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (st.st_uid == uid && (st.st_mode & S_IRWXU) != S_IRWXU) {
      // One that stays shut keeps its entries; the last removal names it.
      if (::fchmodat(AT_FDCWD, folder.c_str(), (st.st_mode & 07777) | S_IRWXU,
                     AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
    }
    std::error_code listed;
    for (const auto& entry : fs::directory_iterator(folder, listed)) {
      if (entry.is_directory(listed) && !entry.is_symlink(listed)) folders.push_back(entry.path());
    }
  }
  ec.clear();
  fs::remove_all(path, ec);
  if (ec) return make_error(ec);
  return {};
}

}  // namespace orbinet::platform
