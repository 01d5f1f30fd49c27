/*
 * Reads an archive's contents from the text 7z prints and answers questions about its top level.
 * list_archive turns that text into entries, and top_level_names and is_top_level_directory then
 * work on the resulting list alone, without running the tool again.
 */
#include "util/archive_listing.h"

#include <algorithm>

#include "core/text.h"
#include "platform/process.h"

namespace orbinet::util {
namespace {

// "Attributes = D drwxr-xr-x": the Windows letters, then (for archives made on Unix) the mode.
bool directory_attributes(std::string_view value) {
  // Without a space, find gives npos and the whole value counts as letters, so "D" is a directory
  // and "A" is not. When the letters hold no D, the mode's first character decides: "A drwxr-xr-x"
  // is a directory, "A -rw-r--r--" is not.
  const auto space = value.find(' ');
  const std::string_view letters = value.substr(0, space);
  if (letters.find('D') != std::string_view::npos) return true;
  if (space == std::string_view::npos) return false;
  return value.substr(space + 1).starts_with('d');
}

// The last non-empty line of the tool's complaint, which names what went wrong.
std::string complaint(const platform::Captured& ran) {
  // Standard output is searched only when standard error is empty. If the chosen text holds
  // nothing but blank lines, the exit code becomes the message.
  const std::string& text = ran.err.empty() ? ran.out : ran.err;
  std::string_view last;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, end));
    if (!line.empty()) last = line;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (last.empty()) return "7z failed with exit code " + std::to_string(ran.exit_code);
  return lossy_utf8(last);
}

}  // namespace

Result<std::vector<ArchiveEntry>> list_archive(std::string_view archive,
                                               const std::filesystem::path& tool_dir) {
  // -spd: the archive's name is a name, never a wildcard; -slt -ba: one "key = value" block per
  // entry and nothing else.
  const auto ran = platform::run_capture((tool_dir / "7z").string(),
                                         {"l", "-spd", "-slt", "-ba", std::string(archive)});
  if (!ran) return make_error("cannot run 7z: " + ran.error().message);
  if (ran->exit_code != 0) return make_error(complaint(*ran));

  std::vector<ArchiveEntry> entries;
  std::string_view rest = ran->out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A final line without a newline consumes all that is left, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("Path = ")) {
      entries.push_back({std::string(line.substr(7)), false});
    } else if (!entries.empty() && line == "Folder = +") {
      entries.back().directory = true;
    } else if (!entries.empty() && line.starts_with("Attributes = ")) {
      // The attributes can only add the directory mark, never take back one that "Folder = +"
      // already set for the same entry.
      entries.back().directory = entries.back().directory || directory_attributes(line.substr(13));
    }
  }
  return entries;
}

std::vector<std::string> top_level_names(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    // "a/b/c" gives "a"; a path without a slash is kept whole, because find then returns npos.
    std::string first = entry.path.substr(0, entry.path.find('/'));
    if (std::find(names.begin(), names.end(), first) == names.end()) {
      names.push_back(std::move(first));
    }
  }
  return names;
}

bool is_top_level_directory(const std::vector<ArchiveEntry>& entries, std::string_view name) {
  return std::any_of(entries.begin(), entries.end(), [name](const ArchiveEntry& entry) {
    if (entry.path == name) return entry.directory;
    // The slash must follow directly, so that "app" is not matched by "app-data/x". The size test
    // comes first to keep that index inside the path.
    return entry.path.size() > name.size() && entry.path.starts_with(name) &&
           entry.path[name.size()] == '/';
  });
}

}  // namespace orbinet::util
