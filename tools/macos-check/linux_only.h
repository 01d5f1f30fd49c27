// Included before every file of the macos-check build. The system's headers here are glibc's,
// which offer calls and names macOS has not; from here on each of those is an error, as it
// would be on macOS. glibc's own declarations of them come first, so only our code can trip.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Calls.
#pragma GCC poison pipe2 accept4 dup3 syncfs renameat2 fallocate posix_fallocate ppoll
#pragma GCC poison close_range posix_spawn_file_actions_addclosefrom_np copy_file_range
#pragma GCC poison memfd_create statx getrandom gettid secure_getenv get_current_dir_name
#pragma GCC poison canonicalize_file_name mempcpy strchrnul euidaccess
// Flags that are plain macros: gone, so a use is undeclared and `#ifdef` sees what macOS has.
#undef O_PATH
#undef O_TMPFILE
#undef O_DIRECT
#undef SO_PEERCRED
#undef AT_EMPTY_PATH
#undef FALLOC_FL_KEEP_SIZE
#undef FALLOC_FL_PUNCH_HOLE
// Names glibc also declares as enumerators or structures, which no #undef hides. Even `#ifdef`
// of these fails here: guard their use with `#ifdef __APPLE__`.
#undef SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#pragma GCC poison SOCK_CLOEXEC SOCK_NONBLOCK ucred
