/*
 * Asks for the blocks with fallocate, retrying when interrupted; only a lack of space, quota or
 * permitted file size is an error.
 */
#include <cerrno>
#include <fcntl.h>

#include "platform/file_space.h"

namespace orbinet::platform {

Result<void> reserve_file_space(int fd, std::uint64_t size) {
  if (size == 0) return {};
  for (;;) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return {};
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return errno_error();
    return {};
  }
}

}  // namespace orbinet::platform
