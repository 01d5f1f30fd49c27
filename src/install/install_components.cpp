#include "install/install_components.h"

#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "install/install_state.h"
#include "install/roles.h"
#include "install/staging_space.h"
#include "install/staging_tasks.h"
#include "util/dirs.h"

namespace orbinet {
namespace {

namespace fs = std::filesystem;

// The Installing events of the components run from 0 to this percentage.
constexpr double kInstallWeight = 90.0;

spdlog::logger& log() {
  return logger(target::kMain);
}

}  // namespace

double installing_progress(std::uint64_t done, std::uint64_t total) {
  return static_cast<double>(done) / static_cast<double>(total) * kInstallWeight;
}

Result<void> stage_components(const std::vector<LocalComponent>& components,
                              const fs::path& component_dir, const ObserverHandle& observer) {
  if (components.empty()) return {};
  // Roles come from the feed and become paths: refuse them all up front.
  for (const auto& c : components) {
    if (auto ok = check_role(c.role); !ok) return ok;
  }
  const auto staging = util::make_empty_dir(component_dir / kStagingFolder);
  if (!staging) return staging.error();
  std::uint64_t total = 0;
  for (const auto& c : components)
    total += c.size;
  std::uint64_t done = 0;
  UnpackSpace space;

  for (const auto& c : components) {
    update_install_state(observer, InstallState::Installing, c.role,
                         installing_progress(done, total), total);
    if (auto staged = stage_component(c, *staging, space); !staged) return staged.error();
    done += c.size;
  }
  return {};
}

// Needs the files of each component unpacked under its role in the staging folder. On an error the
// steps already taken stay in `swap`, for the caller to undo.
Result<void> swap_in_components(const std::vector<LocalComponent>& components,
                                const fs::path& component_dir, Swap& swap) {
  const auto staging = component_dir / kStagingFolder;
  for (const auto& c : components) {
    if (util::entry_exists(component_dir / c.role)) {
      log().debug("removing old component dir: {}", c.role);
      // The old role folder goes even when the new archive has no entry of that name; put alone
      // would replace only entries with matching names.
      if (auto cleared = swap.clear(component_dir / c.role); !cleared) return cleared;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(staging / c.role, ec)) {
      if (auto put = swap.put(entry.path(), component_dir / entry.path().filename()); !put) {
        return put;
      }
    }
    // A staged folder that cannot be opened makes the loop run zero times; without this check the
    // old entry would be gone with nothing put in its place.
    if (ec) return make_error(ec);
  }
  return {};
}

void remove_download(const fs::path& archive, std::string_view what) {
  std::error_code ec;
  if (fs::remove(archive, ec)) log().debug("{}", what);
  fs::remove(archive.parent_path(), ec);  // only when empty
}

void remove_staged(const std::vector<LocalComponent>& components, const fs::path& component_dir) {
  std::error_code ec;
  fs::remove_all(component_dir / kStagingFolder, ec);
  for (const auto& c : components) {
    if (c.path) remove_download(*c.path, "Removed zip file");
  }
}

Result<void> install_components(const std::vector<LocalComponent>& components,
                                const fs::path& component_dir, const ObserverHandle& observer) {
  if (components.empty()) return {};
  Swap swap;
  auto done = stage_components(components, component_dir, observer);
  if (done) done = swap_in_components(components, component_dir, swap);
  if (done) done = swap.commit();
  if (!done) {
    // The old entries first: one may still wait in the staging folder.
    swap.undo();
    std::error_code ec;
    fs::remove_all(component_dir / kStagingFolder, ec);
    return done;
  }
  (void)swap.finish();
  remove_staged(components, component_dir);
  return {};
}

}  // namespace orbinet
