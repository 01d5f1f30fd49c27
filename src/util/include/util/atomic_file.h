#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace orbinet::util {

// Replaces `path` with `content` all at once: written to a new file beside it (mode 0666 before
// the umask), flushed, then renamed over it. A failure leaves the old file as it was.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content);

// Removes what writes into `dir` by the two functions here left when their process was killed.
// Only for a folder no other process writes into meanwhile.
void remove_abandoned_temporaries(const std::filesystem::path& dir);

// Creates `path` holding `content`, readable and writable by its owner only from the start, all
// at once; refuses when `path` exists, and leaves nothing behind on failure.
Result<void> create_private_file(const std::filesystem::path& path, std::string_view content);

}  // namespace orbinet::util
