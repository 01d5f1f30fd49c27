#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mach-o/dyld.h>

#include "platform/own_executable.h"

namespace orbinet::platform {

// dyld names the file the program was started by, which may be a link or hold "..": realpath
// turns it into the file itself, as /proc/self/exe is on Linux.
int own_executable(char* path, std::size_t size) {
  char started[PATH_MAX];
  std::uint32_t length = sizeof started;
  if (::_NSGetExecutablePath(started, &length) != 0) return ENAMETOOLONG;
  char resolved[PATH_MAX];
  if (::realpath(started, resolved) == nullptr) return errno != 0 ? errno : ENOENT;
  const std::size_t n = std::strlen(resolved);
  if (n >= size) return ENAMETOOLONG;
  std::memcpy(path, resolved, n + 1);
  return 0;
}

}  // namespace orbinet::platform
