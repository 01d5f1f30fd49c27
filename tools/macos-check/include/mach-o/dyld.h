// The dyld call the platform layer makes, as Apple's SDK declares it: the macos-check build's
// stand-in.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
#ifdef __cplusplus
}
#endif
