// What an update can keep of the earlier install, and what it leaves behind that must go.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/chunk_road.h"
#include "install/download_phase.h"
#include "install/file_record.h"
#include "install/install_paths.h"
#include "install/local_component.h"
#include "parser/feed.h"

namespace orbinet::install {

// The earlier install as this run finds it.
struct Installed {
  std::map<std::string, LocalComponent> manifest;  // by role, `path` the installed location
  FileRecord record;
  std::string version;  // the release installed, from the version record
};

// Reads the manifest and the file record. Blocks.
Installed read_installed(const InstallPaths& paths, std::string installed_version);

// For each component of the feed, in its order: what to check before keeping it instead of
// downloading it, or nothing when it must be installed anyway. A component qualifies when the
// manifest and the file record both list it with the feed's version, size and digest; the
// application when, besides, the version record names the feed's version and the record's
// entries all lie inside the bundle.
std::vector<std::optional<KeepCheck>> keep_checks(const std::vector<parser::Component>& components,
                                                  const Installed& installed,
                                                  const InstallPaths& paths);

// For each component of the feed, in its order: how to rebuild it from chunks when it is not
// kept, or nothing. A component qualifies when the feed names its chunk index with a SHA-512 and
// the file record lists what the earlier install placed for its role (for the application: the
// bundle, whose archive the feed also gives a digest).
std::vector<std::optional<ChunkRoad>> chunk_roads(const std::vector<parser::Component>& components,
                                                  const Installed& installed,
                                                  const InstallPaths& paths,
                                                  const std::shared_ptr<UnpackSpace>& space);

// The entries directly in the component folder that the earlier install placed for a component
// that this run installs again or that the feed no longer lists, and that nothing of this run
// places: `placing` holds the names this run's components occupy, kept or new.
std::vector<std::filesystem::path> left_behind(const Installed& installed,
                                               const std::vector<LocalComponent>& components,
                                               const std::vector<std::string>& placing,
                                               const std::filesystem::path& component_dir);

}  // namespace orbinet::install
