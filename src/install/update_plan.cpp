/*
 * Works out what an update can reuse from the installed version and what it leaves over, by
 * comparing the wanted components with what is recorded as installed. The manifest, the file
 * record and the version are gathered first into one value that the other steps take. Two of those
 * steps return a vector parallel to the components, where an empty slot means no reuse of that
 * kind; the last lists paths in the component folder that the new version no longer accounts for.
 * Beyond reading the two records, the code only compares and builds paths, so its results are
 * plans for a caller to carry out.
 */
#include "install/update_plan.h"

#include <algorithm>
#include <set>
#include <utility>

#include "install/manifests.h"
#include "util/digest.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;

// An archive recorded without entries never matches, since there would be nothing to check on
// disk.
bool same_archive(const Placed& placed, const parser::Component& component) {
  return placed.version == component.version && placed.size == component.size &&
         placed.md5 == component.md5 && !placed.entries.empty();
}

// The installer's own places in the component folder (staging, entries set aside) are never a
// component's.
bool installer_place(const std::string& name) {
  // Both conditions count: ".app.orbinet-old", the name Swap::aside_of gives for "app", matches,
  // while "app.orbinet" does not.
  return name.starts_with('.') && name.find(".orbinet") != std::string::npos;
}

// The slash keeps siblings out: for a bundle "App", "App/bin/x" is inside and "App2/x" is not. An
// empty list passes, so callers must rule that out themselves.
bool inside_bundle(const Placed& placed, const std::string& bundle_name) {
  return std::all_of(placed.entries.begin(), placed.entries.end(), [&](const PlacedEntry& e) {
    return e.path == bundle_name || e.path.starts_with(bundle_name + "/");
  });
}

}  // namespace

Installed read_installed(const InstallPaths& paths, std::string installed_version) {
  return Installed{.manifest = read_components_json(paths.manifest),
                   .record = read_file_record(paths.file_record()),
                   .version = std::move(installed_version)};
}

std::vector<std::optional<KeepCheck>> keep_checks(const std::vector<parser::Component>& components,
                                                  const Installed& installed,
                                                  const InstallPaths& paths) {
  std::vector<std::optional<KeepCheck>> checks(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto& c = components[i];
    if (c.role == parser::kInstallerRole) {
      const auto& app = installed.record.application;
      if (app && installed.version == c.version && same_archive(*app, c) &&
          inside_bundle(*app, paths.bundle.filename().string())) {
        // The recorded paths begin with the bundle's own name, so they are resolved from its
        // parent folder.
        checks[i] = KeepCheck{.root = paths.bundle.parent_path(), .entries = app->entries};
      }
      continue;
    }
    const auto listed = installed.manifest.find(c.role);
    const auto placed = installed.record.components.find(c.role);
    if (listed == installed.manifest.end() || placed == installed.record.components.end()) {
      continue;
    }
    const auto& m = listed->second;
    const auto names = top_level_names(placed->second.entries);
    // Manifest and file record must both agree with the wanted component; if they differ from each
    // other, it is not kept.
    if (m.version != c.version || m.size != c.size || m.md5 != c.md5 ||
        !same_archive(placed->second, c) ||
        std::any_of(names.begin(), names.end(), installer_place)) {
      continue;
    }
    checks[i] = KeepCheck{.root = paths.component_dir, .entries = placed->second.entries};
  }
  return checks;
}

std::vector<std::optional<ChunkRoad>> chunk_roads(const std::vector<parser::Component>& components,
                                                  const Installed& installed,
                                                  const InstallPaths& paths,
                                                  const std::shared_ptr<UnpackSpace>& space) {
  std::vector<std::optional<ChunkRoad>> roads(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto& c = components[i];
    if (!c.chunks || !util::is_sha512_digest(c.chunks->sha512)) continue;
    ChunkRoad road{.index = *c.chunks,
                   .installed_root = {},
                   .installed = {},
                   .tree = {},
                   .store = paths.component_staging() / (".fetched-" + c.role),
                   .top = {},
                   .application = c.role == parser::kInstallerRole,
                   .booked_in = {},
                   .space = space};
    if (road.application) {
      const auto& app = installed.record.application;
      const auto name = paths.bundle.filename().string();
      // Versions are not compared here, unlike in keep_checks: entries recorded for another
      // version still give a road.
      if (c.md5.empty() || !app || app->entries.empty() || !inside_bundle(*app, name)) continue;
      road.installed_root = paths.bundle.parent_path();
      road.installed = app->entries;
      road.tree = paths.bundle_staging();
      road.top = name;
      road.booked_in = paths.bundle.parent_path();
    } else {
      const auto placed = installed.record.components.find(c.role);
      if (placed == installed.record.components.end() || placed->second.entries.empty()) continue;
      road.installed_root = paths.component_dir;
      road.installed = placed->second.entries;
      road.tree = paths.component_staging() / c.role;
      road.top = c.role;
      road.booked_in = paths.component_dir;
    }
    roads[i] = std::move(road);
  }
  return roads;
}

std::vector<fs::path> left_behind(const Installed& installed,
                                  const std::vector<LocalComponent>& components,
                                  const std::vector<std::string>& placing,
                                  const fs::path& component_dir) {
  std::set<std::string> kept_roles;
  for (const auto& c : components) {
    if (c.kept) kept_roles.insert(c.role);
  }
  const std::set<std::string> taken(placing.begin(), placing.end());
  std::set<std::string> names;
  for (const auto& [role, listed] : installed.manifest) {
    // A kept component stays where it is, so neither its recorded names nor its manifest path may
    // be listed.
    if (kept_roles.contains(role)) continue;
    if (const auto placed = installed.record.components.find(role);
        placed != installed.record.components.end()) {
      for (auto& name : top_level_names(placed->second.entries))
        names.insert(std::move(name));
    }
    // A manifest may name any path: only an entry directly in the component folder is taken.
    const auto location = fs::path(listed.path.value_or("")).lexically_normal();
    // With the folder "/a/c", a path "/a/c/x" gives "x", while "/a/c/x/y" and "/b/x" give nothing.
    if (location.parent_path() == component_dir.lexically_normal() && location.filename() != ".." &&
        location.filename() != ".") {
      names.insert(location.filename().string());
    }
  }
  std::vector<fs::path> gone;
  for (const auto& name : names) {
    // An empty name, as from a manifest path "/a/c/", must be dropped: joined to the folder it
    // would name the folder itself.
    if (!name.empty() && !taken.contains(name) && !installer_place(name)) {
      gone.push_back(component_dir / name);
    }
  }
  return gone;
}

}  // namespace orbinet::install
