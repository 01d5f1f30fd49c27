// macOS's additions to <fcntl.h> that the platform layer uses, as Apple's SDK declares them:
// the macos-check build's stand-in, over the system's own header.
#include_next <fcntl.h>

#ifndef ORBINET_MACOS_CHECK_FCNTL_H
#define ORBINET_MACOS_CHECK_FCNTL_H

#define F_PREALLOCATE 42
#define F_RDAHEAD 45
#define F_FULLFSYNC 51

#define F_ALLOCATECONTIG 0x00000002
#define F_ALLOCATEALL 0x00000004
#define F_PEOFPOSMODE 3
#define F_VOLPOSMODE 4

typedef struct fstore {
  unsigned int fst_flags;
  int fst_posmode;
  off_t fst_offset;
  off_t fst_length;
  off_t fst_bytesalloc;
} fstore_t;

#endif
