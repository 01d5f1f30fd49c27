/*
 * Replaces support components one after another, each passing through the same steps: announce,
 * remove the old entry, unpack, delete the archive. The order matters, since files of an older
 * release would otherwise mix with the new ones. A failure returns at once, and components
 * finished before it stay unpacked.
 */
#include "app/install_components.h"

#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "app/install_state.h"
#include "app/roles.h"
#include "core/log.h"
#include "util/dirs.h"
#include "util/extract.h"

namespace orbinet {
namespace {

namespace fs = std::filesystem;

// The share of the progress scale that unpacking covers. With sizes 30 and 60 the two events carry
// 0 and 30 percent, because each counts only the components already done.
constexpr double kInstallWeight = 90.0;

spdlog::logger& log() {
  return logger(target::kMain);
}

}  // namespace

Result<void> install_components(const std::vector<LocalComponent>& components,
                                const fs::path& component_dir, const shell::AppHandle& app) {
  if (components.empty()) return {};
  // Roles come from the feed and become paths that get removed: refuse them all up front.
  for (const auto& c : components) {
    if (auto ok = check_role(c.role); !ok) return ok;
  }

  std::uint64_t total = 0;
  for (const auto& c : components)
    total += c.size;
  std::uint64_t done = 0;

  for (const auto& c : components) {
    update_install_state(app, InstallState::Installing, c.role,
                         static_cast<double>(done) / static_cast<double>(total) * kInstallWeight,
                         total);
    // Only this entry is removed, while the archive unpacks into component_dir itself.
    const auto old = component_dir / c.role;
    if (util::entry_exists(old)) {
      log().debug("removing old component dir: {}", c.role);
      std::error_code ec;
      fs::remove_all(old, ec);
      if (ec) return make_error(ec);
    }
    const std::string archive = c.path.value_or("");
    log().info("Extracting file: {} to {:?}", archive, component_dir.string());
    if (auto extracted = util::extract_with_progress(archive, component_dir.string()); !extracted) {
      log().info("Failed to extract file: {}", archive);
      return extracted;
    }
    done += c.size;
    log().debug("Extracted file");
    std::error_code ec;
    // Clean-up errors land in ec and are ignored: a leftover archive does not fail the install.
    // Removing the parent works only on an empty folder, so one that still holds other files
    // stays.
    if (fs::remove(archive, ec)) log().debug("Removed zip file");
    fs::remove(fs::path(archive).parent_path(), ec);  // the download's folder, once empty

    if (c.role == kNodeModulesRole) {
      const auto tmp = component_dir / "node_modules.asar_tmp";
      if (util::entry_exists(tmp)) {
        log().debug("rename node_modules.asar_tmp to node_modules.asar");
        // Renaming replaces a node_modules.asar file that is already there, and unlike the
        // clean-up above a failure here ends the install.
        fs::rename(tmp, component_dir / "node_modules.asar", ec);
        if (ec) return make_error(ec);
      }
    }
  }
  return {};
}

}  // namespace orbinet
