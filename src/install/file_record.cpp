#include "install/file_record.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "util/atomic_file.h"
#include "util/digest.h"
#include "util/small_file.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using Kind = PlacedEntry::Kind;

// Tens of thousands of files; anything larger is not a record.
constexpr std::size_t kMaxRecordBytes = std::size_t{64} << 20U;

spdlog::logger& log() {
  return logger(target::kMain);
}

// These words are stored in the record and read back by kind_of(): change both together, or
// existing records no longer load.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::kDirectory:
      return "dir";
    case Kind::kLink:
      return "link";
    case Kind::kFile:
      break;
  }
  return "file";
}

std::optional<Kind> kind_of(std::string_view name) {
  if (name == "dir") return Kind::kDirectory;
  if (name == "file") return Kind::kFile;
  if (name == "link") return Kind::kLink;
  return std::nullopt;
}

// A relative path of plain names only: nothing in it can climb out of the folder.
bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/' ||
      path.find('\0') != std::string_view::npos) {
    return false;
  }
  // min() turns the npos after the last name into the end of the path. In "lib/a.so" (8
  // characters) start goes 0, 4, 9 and the loop ends; "lib//a" yields an empty name and is
  // refused.
  for (std::size_t start = 0; start <= path.size();) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

bool entry_matches(const fs::path& place, const PlacedEntry& entry) {
  std::error_code ec;
  // This is the status of the link itself, so a file replaced by a link to an identical copy no
  // longer matches.
  const auto status = fs::symlink_status(place, ec);
  if (ec) return false;
  switch (entry.kind) {
    case Kind::kDirectory:
      return fs::is_directory(status);
    case Kind::kLink: {
      if (!fs::is_symlink(status)) return false;
      const auto target = fs::read_symlink(place, ec);
      return !ec && target.string() == entry.target;
    }
    case Kind::kFile:
      break;
  }
  // The size is compared first, which spares hashing a file that has plainly changed.
  if (!fs::is_regular_file(status) || fs::file_size(place, ec) != entry.size || ec) return false;
  const auto digest = util::calc_sha256_nofollow(place.string());
  return digest && *digest == entry.sha256;
}

nlohmann::json placed_to_json(const Placed& placed) {
  auto entries = nlohmann::json::array();
  for (const auto& e : placed.entries) {
    nlohmann::json item{{"path", e.path}, {"kind", kind_name(e.kind)}};
    if (e.kind == Kind::kFile) {
      item["size"] = e.size;
      item["sha256"] = e.sha256;
    } else if (e.kind == Kind::kLink) {
      item["target"] = e.target;
    }
    entries.push_back(std::move(item));
  }
  return {{"version", placed.version},
          {"size", placed.size},
          {"md5", placed.md5},
          {"entries", std::move(entries)}};
}

// Throws nlohmann's exceptions on a wrong shape: the caller takes that as no record.
Placed placed_from_json(const nlohmann::json& doc) {
  Placed placed{.version = doc.at("version").get<std::string>(),
                .size = doc.at("size").get<std::uint64_t>(),
                .md5 = doc.at("md5").get<std::string>(),
                .entries = {}};
  for (const auto& item : doc.at("entries")) {
    const auto kind = kind_of(item.at("kind").get<std::string>());
    // One bad entry discards the whole record: read_file_record() catches this and returns an
    // empty one.
    if (!kind) throw std::invalid_argument("unknown kind");
    PlacedEntry entry{.path = item.at("path").get<std::string>(), .kind = *kind};
    if (*kind == Kind::kFile) {
      entry.size = item.at("size").get<std::uint64_t>();
      entry.sha256 = item.at("sha256").get<std::string>();
    } else if (*kind == Kind::kLink) {
      entry.target = item.at("target").get<std::string>();
    }
    placed.entries.push_back(std::move(entry));
  }
  return placed;
}

}  // namespace

Result<std::vector<PlacedEntry>> list_tree(const fs::path& root) {
  std::vector<PlacedEntry> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto& place = it->path();
    PlacedEntry entry{.path = place.lexically_relative(root).generic_string()};
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      entry.kind = Kind::kLink;
      entry.target = fs::read_symlink(place, ec).string();
    } else if (fs::is_directory(status)) {
      entry.kind = Kind::kDirectory;
    } else if (fs::is_regular_file(status)) {
      entry.size = fs::file_size(place, ec);
      if (ec) break;
    } else {
      continue;  // nothing an archive unpacks to; not worth keeping a component for
    }
    if (ec) break;
    entries.push_back(std::move(entry));
  }
  if (ec) return make_error(ec).prefixed("cannot list " + root.string() + ": ");
  std::sort(entries.begin(), entries.end(),
            [](const PlacedEntry& a, const PlacedEntry& b) { return a.path < b.path; });
  return entries;
}

Result<void> add_digests(const fs::path& root, std::vector<PlacedEntry>& entries) {
  for (auto& entry : entries) {
    if (entry.kind != Kind::kFile) continue;
    const auto place = root / entry.path;
    auto digest = util::calc_sha256_nofollow(place.string());
    if (!digest) return digest.error().prefixed("cannot read " + place.string() + ": ");
    entry.sha256 = std::move(*digest);
  }
  return {};
}

Result<std::vector<PlacedEntry>> record_tree(const fs::path& root) {
  auto entries = list_tree(root);
  if (!entries) return entries;
  if (auto added = add_digests(root, *entries); !added) return added.error();
  return entries;
}

// Stops at the first difference. Only recorded entries are looked at, so files added since do not
// count as a change, and an empty list is intact.
bool still_placed(const fs::path& root, const std::vector<PlacedEntry>& entries) {
  std::set<std::string, std::less<>> folders;
  for (const auto& entry : entries) {
    // Every parent was checked to be a real folder first, so no link on the way can lead out.
    const auto parent = parent_of(entry.path);
    // This must come before the join below, where an absolute path would replace root. lib/a.so
    // passes only if lib came earlier in the list and matched as a folder.
    if (!plain_relative(entry.path) || (!parent.empty() && !folders.contains(parent))) {
      log().info("the file record names {:?}, which is not a place in {:?}", entry.path,
                 root.string());
      return false;
    }
    if (!entry_matches(root / entry.path, entry)) {
      log().info("{:?} in {:?} is not as it was installed", entry.path, root.string());
      return false;
    }
    if (entry.kind == Kind::kDirectory) folders.insert(entry.path);
  }
  return true;
}

std::vector<std::string> top_level_names(const std::vector<PlacedEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (plain_relative(entry.path) && entry.path.find('/') == std::string::npos) {
      names.push_back(entry.path);
    }
  }
  return names;
}

FileRecord read_file_record(const fs::path& file) {
  std::error_code ec;
  // No file simply means no record, without a warning. A dangling link does exist for
  // symlink_status(), so it goes on to the read, which refuses links.
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  const auto text = util::read_small_file(file, kMaxRecordBytes, util::Links::kRefuse);
  if (!text) {
    log().warn("cannot read the file record {:?}: everything is installed again", file.string());
    return {};
  }
  try {
    const auto doc = nlohmann::json::parse(*text);
    // Tested before the rest is read, so that another layout is reported as such and not as
    // damage.
    if (doc.at("format").get<int>() != kFileRecordFormat) {
      log().info("{:?} has another format: everything is installed again", file.string());
      return {};
    }
    FileRecord record;
    for (const auto& [role, placed] : doc.at("components").items()) {
      record.components.emplace(role, placed_from_json(placed));
    }
    // On a const document, operator[] requires the key to be present, hence contains() first.
    if (doc.contains("application")) record.application = placed_from_json(doc["application"]);
    return record;
  } catch (const std::exception& e) {
    log().warn("{:?} is not a file record, everything is installed again: {}", file.string(),
               e.what());
    return {};
  }
}

Result<void> write_file_record(const fs::path& file, const FileRecord& record) {
  nlohmann::json components = nlohmann::json::object();
  for (const auto& [role, placed] : record.components)
    components[role] = placed_to_json(placed);
  nlohmann::json doc{{"format", kFileRecordFormat}, {"components", std::move(components)}};
  if (record.application) doc["application"] = placed_to_json(*record.application);
  // File names may hold bytes that are not UTF-8, on which dump() throws by default. With those
  // bytes replaced, still_placed() does not find the path, and the component is installed again.
  return util::write_file_atomically(
      file, doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace orbinet::install
