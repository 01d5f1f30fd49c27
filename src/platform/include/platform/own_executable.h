// The running executable's own file, asked of the system in the way each system offers: what
// the launcher, the window loader and the tools' lookups find their companions beside. It uses
// nothing but the C library, so the launcher may call it before any library is loaded.
#pragma once

#include <cstddef>

namespace orbinet::platform {

// Writes the absolute path of the running executable, every link in it resolved, into `path`
// (`size` bytes, its NUL included). 0, or the errno value; a path that does not fit is
// ENAMETOOLONG.
int own_executable(char* path, std::size_t size);

}  // namespace orbinet::platform
