#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/files.h"

namespace orbinet::platform {

Result<bool> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  // Not offered by this kernel or file system: the caller renames twice instead.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
  return errno_error();
}

Result<void> flush_file_system(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_error();
  if (::syncfs(fd.get()) != 0) return errno_error();
  return {};
}

}  // namespace orbinet::platform
