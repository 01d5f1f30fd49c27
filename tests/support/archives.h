// Real archives for tests, made with the 7z tool that the build places beside the test binary.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/process.h"
#include "support/command.h"
#include "support/scoped.h"

namespace orbinet::testing {

// Files to pack: path inside the archive → content. A path ending in "/" is an empty directory.
using ArchiveTree = std::map<std::string, std::string>;

// Packs `tree` into `archive`; the format follows its extension (".7z", ".zip").
inline void make_archive(const std::filesystem::path& archive, const ArchiveTree& tree) {
  const TempDir staging;
  for (const auto& [name, content] : tree) {
    const auto p = staging.path() / name;
    if (name.ends_with('/')) {
      std::filesystem::create_directories(p);
      continue;
    }
    std::filesystem::create_directories(p.parent_path());
    write_file(p, content);
  }
  const auto tool = platform::executable_dir().value() / "7z";
  std::filesystem::create_directories(archive.parent_path());
  const auto r = run_command("cd '" + staging.path().string() + "' && '" + tool.string() +
                             "' a -bd '" + archive.string() + "' . > /dev/null 2>&1");
  if (r.status != 0) std::abort();
}

}  // namespace orbinet::testing
