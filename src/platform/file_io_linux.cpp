#include <fcntl.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace orbinet::platform {

void advise_sequential(int fd) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// The data and what reading it back needs (its size); the other metadata may follow later.
Result<void> flush_file(int fd) {
  if (::fdatasync(fd) != 0) return errno_error();
  return {};
}

}  // namespace orbinet::platform
