// macOS's additions to <stdio.h> that the platform layer uses, as Apple's SDK declares them:
// the macos-check build's stand-in, over the system's own header.
#include_next <stdio.h>

#ifndef ORBINET_MACOS_CHECK_STDIO_H
#define ORBINET_MACOS_CHECK_STDIO_H

#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004

#ifdef __cplusplus
extern "C" {
#endif
int renamex_np(const char* from, const char* to, unsigned int flags);
#ifdef __cplusplus
}
#endif

#endif
