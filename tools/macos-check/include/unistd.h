// macOS's additions to <unistd.h> that the platform layer uses, as Apple's SDK declares them:
// the macos-check build's stand-in, over the system's own header.
#include_next <unistd.h>

#ifndef ORBINET_MACOS_CHECK_UNISTD_H
#define ORBINET_MACOS_CHECK_UNISTD_H

#define _CS_DARWIN_USER_TEMP_DIR 65537

#ifdef __cplusplus
extern "C" {
#endif
int getpeereid(int socket, uid_t* euid, gid_t* egid);
#ifdef __cplusplus
}
#endif

#endif
