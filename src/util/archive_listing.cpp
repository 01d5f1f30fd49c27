#include "util/archive_listing.h"

#include <algorithm>
#include <charconv>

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

// The lines of `text`, trimmed, the empty ones left out.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// What the archive's own block of a plain listing says is wrong with it: the lines after
// "ERRORS:" ("Headers Error; Unconfirmed start of archive"), which -ba leaves out.
std::string archive_errors(std::string_view archive, const std::filesystem::path& tool_dir) {
  const auto ran =
      platform::run_capture((tool_dir / "7z").string(), {"l", "-spd", std::string(archive)});
  if (!ran) return {};
  std::string errors;
  bool in_errors = false;
  for (const auto line : lines_of(ran->out)) {
    if (line == "ERRORS:") {
      in_errors = true;
    } else if (in_errors && (line.ends_with(':') || line.find(" = ") != std::string_view::npos)) {
      break;
    } else if (in_errors) {
      errors += (errors.empty() ? "" : "; ") + std::string(line);
    }
  }
  return errors;
}

// What went wrong, in the tool's words: the last line of its complaint on standard error, else
// the archive's errors.
std::string complaint(const platform::Captured& ran, std::string_view archive,
                      const std::filesystem::path& tool_dir) {
  if (const auto lines = lines_of(ran.err); !lines.empty()) return lossy_utf8(lines.back());
  if (auto errors = archive_errors(archive, tool_dir); !errors.empty()) {
    return lossy_utf8(clipped(errors));
  }
  return "7z failed with exit code " + std::to_string(ran.exit_code);
}

}  // namespace

Result<std::vector<ArchiveEntry>> list_archive(std::string_view archive,
                                               const std::filesystem::path& tool_dir) {
  // -spd: the archive's name is a name, never a wildcard; -slt -ba: one "key = value" block per
  // entry and nothing else.
  const auto ran = platform::run_capture((tool_dir / "7z").string(),
                                         {"l", "-spd", "-slt", "-ba", std::string(archive)});
  if (!ran) return make_error("cannot run 7z: " + ran.error().message);
  if (ran->exit_code != 0) {
    return make_error(ErrorKind::kBadInput, complaint(*ran, archive, tool_dir));
  }

  std::vector<ArchiveEntry> entries;
  std::string_view rest = ran->out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("Path = ")) {
      entries.push_back({std::string(line.substr(7)), false});
    } else if (!entries.empty() && line.starts_with("Size = ")) {
      const std::string_view digits = line.substr(7);
      std::uint64_t size = 0;
      // Blank for some entries (a folder); the tool prints plain decimal digits.
      if (std::from_chars(digits.data(), digits.data() + digits.size(), size).ec == std::errc()) {
        entries.back().size = size;
      }
    } else if (!entries.empty() && line == "Folder = +") {
      entries.back().directory = true;
    } else if (!entries.empty() && line.starts_with("Attributes = ")) {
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
