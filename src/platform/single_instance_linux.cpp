#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "single_instance_socket.h"

namespace orbinet::platform {
namespace {

// An abstract socket: nothing on disk to clean up, released when the process ends.
sockaddr_un address_of(std::string_view id, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = single_instance_name(id);
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 2);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

}  // namespace

// Abstract names are open to every user of the machine: only a process of our own user may
// be talked to, either way.
bool peer_is_same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
         peer.uid == ::getuid();
}

std::string single_instance_name(std::string_view id) {
  // The user first: a long id loses its tail to the name's limit, never the user.
  return std::to_string(::getuid()) + ".single-instance." + std::string(id);
}

Result<bool> claim_single_instance(std::string_view id, const std::vector<std::string>& args,
                                   OtherLaunch hook) {
  socklen_t length = 0;
  const sockaddr_un addr = address_of(id, length);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return errno_error();
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
    if (::listen(listener.get(), 8) != 0) return errno_error();
    serve_launches(std::move(listener), std::move(hook));
    return true;
  }
  if (errno != EADDRINUSE) return errno_error();

  const UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client) return errno_error();
  limit_waits(client.get());
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    return errno_error();
  }
  return hand_over(client.get(), args);
}

}  // namespace orbinet::platform
