#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "platform/exec_beside.h"
#include "platform/own_executable.h"

namespace orbinet::platform {

int exec_beside(const char* name, char* const* argv) {
  char path[PATH_MAX];
  if (const int error = own_executable(path, sizeof path); error != 0) return error;
  char* slash = std::strrchr(path, '/');
  const std::size_t dir = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
  if (dir + std::strlen(name) + 1 > sizeof(path)) return ENAMETOOLONG;
  std::strcpy(path + dir, name);
  ::execv(path, argv);
  return errno;
}

}  // namespace orbinet::platform
