#include <cerrno>
#include <unistd.h>

#include "platform/own_executable.h"

namespace orbinet::platform {

// The kernel's own name for the file, links already resolved.
int own_executable(char* path, std::size_t size) {
  if (size == 0) return ENAMETOOLONG;
  const ssize_t n = ::readlink("/proc/self/exe", path, size);
  if (n <= 0) return errno != 0 ? errno : ENOENT;
  if (static_cast<std::size_t>(n) >= size) return ENAMETOOLONG;
  path[n] = '\0';
  return 0;
}

}  // namespace orbinet::platform
