// What each component and the application bundle placed on disk, file by file, kept beside the
// manifest: an update keeps a component whose files all still match, instead of fetching it
// again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orbinet::install {

inline constexpr std::string_view kFileRecord = "component-files.json";
// A record of another format is not read: everything it describes is installed again.
inline constexpr int kFileRecordFormat = 1;

struct PlacedEntry {
  enum class Kind { kDirectory, kFile, kLink };
  std::string path;  // relative to the folder it was placed in; '/' between names
  Kind kind = Kind::kFile;
  std::uint64_t size = 0;  // a file's
  std::string sha256;      // a file's, lower-case hex
  std::string target;      // a link's
  friend bool operator==(const PlacedEntry&, const PlacedEntry&) = default;
};

// One install of a component or of the application: the feed's description of its archive and
// what unpacking it placed.
struct Placed {
  std::string version;
  std::uint64_t size = 0;
  std::string md5;
  std::vector<PlacedEntry> entries;  // parents before their children
  friend bool operator==(const Placed&, const Placed&) = default;
};

struct FileRecord {
  std::map<std::string, Placed> components;  // by role
  std::optional<Placed> application;
  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

// Every entry under `root` (not `root` itself), paths relative to it, with sizes but no digests.
// Links are recorded, never followed. Blocks.
Result<std::vector<PlacedEntry>> list_tree(const std::filesystem::path& root);
// Each file entry's SHA-256, read from its place under `root` (a link there is not followed).
// Blocks.
Result<void> add_digests(const std::filesystem::path& root, std::vector<PlacedEntry>& entries);
// Both of the above.
Result<std::vector<PlacedEntry>> record_tree(const std::filesystem::path& root);

// Whether the record's entries are all still at their places under `root` as recorded: the same
// kinds, sizes, link targets and SHA-256 digests. A record whose paths could leave `root` (an
// absolute path, "..", a parent that is not a recorded folder) never matches. Blocks.
bool still_placed(const std::filesystem::path& root, const std::vector<PlacedEntry>& entries);

// The names directly under the folder that the entries occupy.
std::vector<std::string> top_level_names(const std::vector<PlacedEntry>& entries);

// The record in `file`; a missing, unreadable, malformed or other-format file records nothing.
FileRecord read_file_record(const std::filesystem::path& file);
// Replaces `file` all at once.
Result<void> write_file_record(const std::filesystem::path& file, const FileRecord& record);

}  // namespace orbinet::install
