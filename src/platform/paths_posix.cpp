/*
 * Finds the home directory from HOME, then from the password database; a relative or empty path
 * counts as missing.
 */
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"

namespace orbinet::platform {

Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home);
  }
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A zero return with a null result means no entry. The texts lie in `buf`, which must outlive
  // the copy.
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return make_error("no home directory");
}

}  // namespace orbinet::platform
