/*
 * Lets one process at a time own a name, using a lock file and a Unix socket side by side in a
 * given folder. The launch that gets the lock replaces the socket file, listens on it and returns
 * true. A launch that finds the lock taken connects to that socket, hands over its arguments and
 * returns false. The lock comes before any change to the socket path, so only its holder unlinks
 * or binds there.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "single_instance_socket.h"

namespace orbinet::platform {
namespace {

// What a name must keep of itself: the id's digest (app/instance_name.h); only the bundle id
// after it may be cut.
constexpr std::size_t kShortestName = 32;

Result<sockaddr_un> address_in(const std::filesystem::path& folder, std::string_view name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string prefix = (folder / "").string();
  // One byte stays free for the closing zero, which the zeroed struct supplies. With a 108-byte
  // sun_path, a 70-byte prefix leaves room for 37 characters, so a name of 50 is cut to 37. A
  // 76-byte prefix leaves 31, fewer than kShortestName, and a name that long fails.
  const std::size_t room = sizeof(addr.sun_path) - 1;
  if (prefix.size() + std::min(name.size(), kShortestName) > room) {
    return make_error("the folder " + folder.string() +
                      " is too deep for the single-instance socket");
  }
  const std::string path = prefix + std::string(name.substr(0, room - prefix.size()));
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

UniqueFd local_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (fd && ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) fd.reset();
  return fd;
}

// The lock is ours, so any socket file there is a dead installer's.
Result<bool> serve_as_first(const sockaddr_un& addr, UniqueFd lock, OtherLaunch hook) {
  // bind fails on a path that already exists, even when nobody listens there; having no file to
  // remove is fine.
  if (::unlink(addr.sun_path) != 0 && errno != ENOENT) return errno_error();
  UniqueFd listener = local_socket();
  if (!listener) return errno_error();
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return errno_error();
  }
  // The lock must live as long as the listener: were it closed on return, the next launch would
  // take it and unlink a socket still in use.
  serve_launches(std::move(listener), std::move(hook), std::move(lock));
  return true;
}

}  // namespace

Result<bool> claim_single_instance_file(const std::filesystem::path& folder, std::string_view name,
                                        const std::vector<std::string>& args, OtherLaunch hook) {
  const auto addr = address_in(folder, name);
  if (!addr) return addr.error();
  const std::string lock_path = std::string(addr->sun_path) + ".lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return errno_error();
  // The kernel drops the lock with its last descriptor, so a lock file left on disk by an ended
  // process blocks nobody.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    return serve_as_first(*addr, std::move(lock), std::move(hook));
  }
  if (errno != EWOULDBLOCK) return errno_error();

  const UniqueFd client = local_socket();
  if (!client) return errno_error();
#ifdef SO_NOSIGPIPE
  // A first installer that stops reading must not end this one with SIGPIPE.
  const int on = 1;
  if (::setsockopt(client.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
    return errno_error();
  }
#endif
  limit_waits(client.get());
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return errno_error();
  }
  return hand_over(client.get(), args);
}

}  // namespace orbinet::platform
