// Real archives for tests, made with the 7z tool that the build places beside the test binary.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/process.h"
#include "support/command.h"
#include "support/scoped.h"

namespace orbinet::testing {

// Files to pack: path inside the archive → content. A path ending in "/" is an empty directory;
// content starting with "#!" makes an executable script.
using ArchiveTree = std::map<std::string, std::string>;

// `size` bytes that look random and compress not at all, the same for the same seed.
inline std::string pseudo_random(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(seed >> 56U);
  }
  return out;
}

// The tree on disk as the archive tool would pack it (a script executable).
inline void write_tree(const std::filesystem::path& root, const ArchiveTree& tree) {
  for (const auto& [name, content] : tree) {
    const auto p = root / name;
    if (name.ends_with('/')) {
      std::filesystem::create_directories(p);
      continue;
    }
    std::filesystem::create_directories(p.parent_path());
    write_file(p, content);
    if (content.starts_with("#!")) {
      std::filesystem::permissions(p, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    }
  }
}

// Packs `tree` into `archive`; the format follows its extension (".7z", ".zip"). `switches` go to
// the tool as they are ("-mx0": stored, fast for large test data).
inline void make_archive(const std::filesystem::path& archive, const ArchiveTree& tree,
                         const std::string& switches = "") {
  const TempDir staging;
  write_tree(staging.path(), tree);
  const auto tool = platform::executable_dir().value() / "7z";
  std::filesystem::create_directories(archive.parent_path());
  const auto r =
      run_command("cd '" + staging.path().string() + "' && '" + tool.string() + "' a -bd " +
                  switches + " '" + archive.string() + "' . > /dev/null 2>&1");
  if (r.status != 0) std::abort();
}

// The bytes of an archive of `tree`; `file_name` picks the format.
inline std::string archive_bytes(const std::string& file_name, const ArchiveTree& tree,
                                 const std::string& switches = "") {
  const TempDir dir;
  make_archive(dir / file_name, tree, switches);
  return read_file(dir / file_name);
}

}  // namespace orbinet::testing
