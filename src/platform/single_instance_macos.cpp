// macOS has no abstract sockets: the socket is a file in the user's own temporary folder
// (claim_single_instance_file). No launchd job is needed.
#include <climits>
#include <unistd.h>

#include "single_instance_socket.h"

namespace orbinet::platform {
namespace {

// confstr's folder, not TMPDIR, which whoever starts the installer may set: only this user may
// enter it.
Result<std::filesystem::path> user_temporary_folder() {
  char folder[PATH_MAX];
  const std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, folder, sizeof folder);
  if (n == 0) return errno_error();
  if (n > sizeof folder) return make_error("the user's temporary folder has too long a path");
  return std::filesystem::path(folder);
}

}  // namespace

// The folder is this user's alone, but a process that has changed its user may still hold a
// descriptor into it.
bool peer_is_same_user(int fd) {
  uid_t uid = 0;
  gid_t gid = 0;
  return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::getuid();
}

// The folder is the user's own, so the name needs no user in it.
std::string single_instance_name(std::string_view id) {
  return std::string(id);
}

Result<bool> claim_single_instance(std::string_view id, const std::vector<std::string>& args,
                                   OtherLaunch hook) {
  const auto folder = user_temporary_folder();
  if (!folder) return folder.error();
  return claim_single_instance_file(*folder, single_instance_name(id), args, std::move(hook));
}

}  // namespace orbinet::platform
