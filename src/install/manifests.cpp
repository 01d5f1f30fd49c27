#include "install/manifests.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "util/atomic_file.h"
#include "util/dirs.h"

namespace orbinet {

Result<void> write_components_json(const std::filesystem::path& manifest,
                                   const std::filesystem::path& component_dir,
                                   const std::vector<LocalComponent>& components) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& c : components) {
    auto location = component_dir / c.role;
    if (c.role == kNodeModulesRole && !util::entry_exists(location)) {
      location = component_dir / "node_modules.asar";
    }
    doc[c.role] = nlohmann::ordered_json{{"role", c.role},
                                         {"version", c.version},
                                         {"size", c.size},
                                         {"md5", c.md5},
                                         {"path", location.string()}};
  }
  return util::write_file_atomically(
      manifest, doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void write_extra_app_info(const std::string& name, const std::string& info) {
  if (info.empty()) return;
  logger(target::kMain).info("write_extra_app_info {}", info);
  const auto dir = util::get_appdata_dir(name);
  if (!dir) return;
  (void)util::write_file_atomically(*dir / std::string(kExtraInfoFile), info);
}

}  // namespace orbinet
