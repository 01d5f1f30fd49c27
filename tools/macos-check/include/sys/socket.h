// macOS's additions to <sys/socket.h> that the platform layer uses, as Apple's SDK declares
// them: the macos-check build's stand-in, over the system's own header.
#include_next <sys/socket.h>

#ifndef ORBINET_MACOS_CHECK_SYS_SOCKET_H
#define ORBINET_MACOS_CHECK_SYS_SOCKET_H

#define SO_NOSIGPIPE 0x1022

#endif
