// Disk space for a file that is about to be written.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace orbinet::platform {

// Reserves the disk space for the first `size` bytes of the open file `fd` without changing its
// length. Fails only when the space is not there (the system's reason, e.g. "No space left on
// device"); a file system that cannot reserve ahead is left to allocate as it writes.
Result<void> reserve_file_space(int fd, std::uint64_t size);

}  // namespace orbinet::platform
