// An archive's table of contents, read with the 7z tool without unpacking anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orbinet::util {

struct ArchiveEntry {
  std::string path;  // as stored, folders separated by "/"
  bool directory = false;
  std::uint64_t size = 0;  // unpacked; the tool writes no more than this of the entry
};

// The entries of `archive` as the 7z in `tool_dir` lists them. An archive the tool cannot open
// fails with the tool's own complaint (a bad-input error).
Result<std::vector<ArchiveEntry>> list_archive(std::string_view archive,
                                               const std::filesystem::path& tool_dir);

// The distinct first path segments of `entries`, in order of appearance: what unpacking would
// put at the top of the destination.
std::vector<std::string> top_level_names(const std::vector<ArchiveEntry>& entries);

// Whether `name`, a top-level name, unpacks as a directory: listed as one, or holding entries.
bool is_top_level_directory(const std::vector<ArchiveEntry>& entries, std::string_view name);

}  // namespace orbinet::util
