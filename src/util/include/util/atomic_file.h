#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace orbinet::util {

// Replaces `path` with `content` all at once: written to a new file beside it (mode 0666 before
// the umask), flushed, then renamed over it. A failure leaves the old file as it was.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace orbinet::util
