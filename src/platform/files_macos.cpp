#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/files.h"

namespace orbinet::platform {

Result<bool> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return true;
  if (errno == ENOTSUP || errno == EINVAL) return false;
  return errno_error();
}

// macOS has no syncfs: F_FULLFSYNC on the folder asks the drive itself to empty its cache.
Result<void> flush_file_system(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_error();
  if (::fcntl(fd.get(), F_FULLFSYNC) != 0 && ::fsync(fd.get()) != 0) return errno_error();
  return {};
}

}  // namespace orbinet::platform
