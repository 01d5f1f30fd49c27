// macOS's additions to <spawn.h> that the platform layer uses, as Apple's SDK declares them:
// the macos-check build's stand-in, over the system's own header.
#include_next <spawn.h>

#ifndef ORBINET_MACOS_CHECK_SPAWN_H
#define ORBINET_MACOS_CHECK_SPAWN_H

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

#endif
