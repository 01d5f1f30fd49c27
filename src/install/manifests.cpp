/*
 * Writes the manifest of placed components as a JSON object keyed by role, and reads it back into
 * a map that holds just the well-formed entries. Reading never fails towards the caller: a missing
 * or unreadable manifest gives an empty map, and a bad entry is dropped by itself. A separate
 * helper stores a text in the application's data folder, on a best-effort basis.
 */
#include "install/manifests.h"

#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "util/atomic_file.h"
#include "util/dirs.h"
#include "util/small_file.h"

namespace orbinet::install {
namespace {

// A manifest lists a handful of components; anything far larger is not one.
constexpr std::size_t kManifestLimit = std::size_t{4} << 20U;

}  // namespace

Result<void> write_components_json(const std::filesystem::path& manifest,
                                   const std::filesystem::path& component_dir,
                                   const std::vector<LocalComponent>& components) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& c : components) {
    auto location = component_dir / c.role;
    // The disk decides which path is written, so the files must be in component_dir before this
    // runs. When there is no entry named after the role, the packed file's name is recorded.
    if (c.role == kNodeModulesRole && !util::entry_exists(location)) {
      location = component_dir / "node_modules.asar";
    }
    doc[c.role] = nlohmann::ordered_json{{"role", c.role},
                                         {"version", c.version},
                                         {"size", c.size},
                                         {"md5", c.md5},
                                         {"path", location.string()}};
  }
  // The replace handler swaps invalid UTF-8 for a replacement character, where the default one
  // would throw. The ordered type keeps the roles in the order of `components`.
  return util::write_file_atomically(
      manifest, doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::map<std::string, LocalComponent> read_components_json(const std::filesystem::path& manifest) {
  std::map<std::string, LocalComponent> listed;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and goes on to the
  // read, which is told to refuse links.
  if (!std::filesystem::exists(std::filesystem::symlink_status(manifest, ec))) return listed;
  const auto text = util::read_small_file(manifest, kManifestLimit, util::Links::kRefuse);
  // With exceptions off, a syntax error gives a discarded value; a failed read gives null. Neither
  // is an object, so one test catches both.
  const auto doc = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  if (!doc.is_object()) {
    logger(target::kMain)
        .warn("the manifest {:?} is unreadable: every component is installed again",
              manifest.string());
    return listed;
  }
  for (const auto& item : doc.items()) {
    const std::string& role = item.key();
    const nlohmann::json& member = item.value();
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
      const auto it = member.find(key);
      if (it == member.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    const auto size = member.is_object() ? member.find("size") : member.end();
    // The key must match the entry's own role, and the size must be a non-negative integer: -1,
    // 1.5 or "12" drops the entry. The object test comes first because the lookups after it rely
    // on it.
    if (!member.is_object() || text_of("role") != role || !text_of("version") || !text_of("md5") ||
        !text_of("path") || size == member.end() || !size->is_number_unsigned()) {
      continue;
    }
    listed.emplace(role, LocalComponent{.role = role,
                                        .version = *text_of("version"),
                                        .size = size->get<std::uint64_t>(),
                                        .md5 = *text_of("md5"),
                                        .path = text_of("path")});
  }
  return listed;
}

// An empty text leaves an earlier file untouched. A failed write is ignored on purpose, as the
// cast shows.
void write_extra_app_info(const std::string& name, const std::string& info) {
  if (info.empty()) return;
  logger(target::kMain).info("write_extra_app_info {}", info);
  const auto dir = util::get_appdata_dir(name);
  if (!dir) return;
  (void)util::write_file_atomically(*dir / std::string(kExtraInfoFile), info);
}

}  // namespace orbinet::install
