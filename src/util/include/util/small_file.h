// Reading a small file whole, where a far larger one means it is not the file expected.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orbinet::util {

enum class Links { kFollow, kRefuse };

// The content of `path` when it is a regular file of at most `limit` bytes; nothing when it is
// missing, unreadable, larger, or not a regular file (with kRefuse, a link counts as not one).
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                           Links links);

}  // namespace orbinet::util
