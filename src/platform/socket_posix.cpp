/*
 * Opens a socket marked close-on-exec, in the socket call itself where SOCK_CLOEXEC is used, and
 * with a following fcntl on Apple systems.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include "platform/socket.h"

namespace orbinet::platform {

int open_socket_closed_on_exec(int family, int type, int protocol) {
#ifndef __APPLE__
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
#else
  const int fd = ::socket(family, type, protocol);
  if (fd >= 0) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

}  // namespace orbinet::platform
