#include <cerrno>
#include <fcntl.h>

#include "platform/file_space.h"

namespace orbinet::platform {

Result<void> reserve_file_space(int fd, std::uint64_t size) {
  if (size == 0) return {};
  // From the file's physical end, which is 0 for a new file; the length stays as it is.
  fstore_t store{};
  store.fst_flags = F_ALLOCATEALL;
  store.fst_posmode = F_PEOFPOSMODE;
  store.fst_offset = 0;
  store.fst_length = static_cast<off_t>(size);
  if (::fcntl(fd, F_PREALLOCATE, &store) == 0) return {};
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return errno_error();
  return {};
}

}  // namespace orbinet::platform
