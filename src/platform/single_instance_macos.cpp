// macOS has no abstract sockets: the socket is a file in the user's own temporary folder, and a
// lock beside it says which process is the first, since a file a killed installer left looks
// like a live one's. No launchd job is needed.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "single_instance_socket.h"

namespace orbinet::platform {
namespace {

// The id's digest (app/instance_name.h) must fit whole; only the bundle id after it may be cut.
constexpr std::size_t kShortestName = 32;

// confstr's folder, not TMPDIR, which whoever starts the installer may set: only this user may
// enter it.
Result<std::string> user_temporary_folder() {
  char folder[PATH_MAX];
  const std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, folder, sizeof folder);
  if (n == 0) return errno_error();
  if (n > sizeof folder) return make_error("the user's temporary folder has too long a path");
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  return path;
}

Result<sockaddr_un> address_of(std::string_view id) {
  const auto folder = user_temporary_folder();
  if (!folder) return folder.error();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t room = sizeof(addr.sun_path) - 1;
  if (folder->size() + kShortestName > room) {
    return make_error("the temporary folder " + *folder +
                      " is too deep for the single-instance socket");
  }
  const std::string path = *folder + single_instance_name(id).substr(0, room - folder->size());
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

UniqueFd local_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (fd && ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) fd.reset();
  return fd;
}

Result<bool> serve_as_first(const sockaddr_un& addr, UniqueFd lock, OtherLaunch hook) {
  if (::unlink(addr.sun_path) != 0 && errno != ENOENT) return errno_error();
  UniqueFd listener = local_socket();
  if (!listener) return errno_error();
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return errno_error();
  }
  serve_launches(std::move(listener), std::move(hook), std::move(lock));
  return true;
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
  const auto addr = address_of(id);
  if (!addr) return addr.error();
  const std::string lock_path = std::string(addr->sun_path) + ".lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return errno_error();
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    return serve_as_first(*addr, std::move(lock), std::move(hook));
  }
  if (errno != EWOULDBLOCK) return errno_error();

  const UniqueFd client = local_socket();
  if (!client) return errno_error();
  // A first installer that stops reading must not end this one with SIGPIPE.
  const int on = 1;
  if (::setsockopt(client.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
    return errno_error();
  }
  limit_waits(client.get());
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return errno_error();
  }
  return hand_over(client.get(), args);
}

}  // namespace orbinet::platform
