#include <fcntl.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace orbinet::platform {

void advise_sequential(int fd) {
  (void)::fcntl(fd, F_RDAHEAD, 1);
}

// fsync leaves the data in the drive's cache on macOS: F_FULLFSYNC asks the drive to write it.
// A file system that does not offer it gets fsync.
Result<void> flush_file(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) != 0 && ::fsync(fd) != 0) return errno_error();
  return {};
}

}  // namespace orbinet::platform
