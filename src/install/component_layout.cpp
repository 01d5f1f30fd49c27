/*
 * Decides from an archive's listing alone whether a component may be unpacked.
 * check_component_archive lists the entries, passes them to component_layout_fault and returns
 * them only when that finds nothing wrong. An unreadable or badly laid out archive gives an error
 * naming the archive and role, while other listing failures go through tool_failure.
 */
#include "install/component_layout.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "install/local_component.h"

namespace orbinet::install {
namespace {

constexpr std::string_view kAsarTmp = "node_modules.asar_tmp";

// Seven names give the first five, quoted, then " and 2 more"; {:?} also escapes quotes and
// control characters, so an odd name cannot garble the message.
std::string quoted_list(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
    out += (out.empty() ? "" : ", ") + fmt::format("{:?}", names[i]);
  if (names.size() > kShown) out += fmt::format(" and {} more", names.size() - kShown);
  return out;
}

}  // namespace

// The detail goes to the log only; the kind and OS code are kept so that callers can still tell
// failures apart.
Error tool_failure(const Error& listing) {
  logger(target::kMain).info("{}", listing.message);
  return make_error(listing.kind, "exec 7z error", listing.os_code);
}

// Returns nullopt for a good layout, else a phrase without a subject, which
// check_component_archive puts after the archive's name.
std::optional<std::string> component_layout_fault(const std::vector<util::ArchiveEntry>& entries,
                                                  std::string_view role) {
  const auto top = util::top_level_names(entries);
  const bool asar_allowed = role == kNodeModulesRole;
  std::vector<std::string> stray;
  std::copy_if(top.begin(), top.end(), std::back_inserter(stray), [&](const std::string& name) {
    return name != role && !(asar_allowed && name == kAsarTmp);
  });
  const std::string wanted = fmt::format("one folder named {:?} (its role)", role);
  // An empty listing has no stray names either, so without this test it would pass every check
  // below.
  if (top.empty()) return fmt::format("holds nothing; it must hold {}", wanted);
  if (!stray.empty()) {
    return fmt::format("holds {} at its top level; it must hold {} and nothing beside it",
                       quoted_list(stray), wanted);
  }
  // With strays ruled out, the role's name can be missing only when kAsarTmp stands alone, which
  // is accepted if it is a file.
  const bool has_folder = std::find(top.begin(), top.end(), role) != top.end();
  if (has_folder && !util::is_top_level_directory(entries, role)) {
    return fmt::format("holds {:?} at its top level as a file; it must hold {}", role, wanted);
  }
  if (asar_allowed && std::find(top.begin(), top.end(), kAsarTmp) != top.end() &&
      util::is_top_level_directory(entries, kAsarTmp)) {
    return fmt::format("holds {:?} as a folder; it must be the asar file", kAsarTmp);
  }
  return std::nullopt;
}

Result<std::vector<util::ArchiveEntry>> check_component_archive(
    const std::filesystem::path& archive, std::string_view role,
    const std::filesystem::path& tool_dir) {
  auto entries = util::list_archive(archive.string(), tool_dir);
  // What cannot be listed cannot be checked: never unpacked on the chance that it is fine.
  if (!entries && entries.error().kind != ErrorKind::kBadInput) {
    return tool_failure(entries.error());
  }
  if (!entries) {
    return make_error(entries.error().kind,
                      fmt::format("the archive {:?} of the component {:?} cannot be read: {}",
                                  archive.filename().string(), role, entries.error().message));
  }
  if (auto fault = component_layout_fault(*entries, role)) {
    return make_error(ErrorKind::kBadInput, fmt::format("the archive {:?} of the component {:?} {}",
                                                        archive.filename().string(), role, *fault));
  }
  return entries;
}

}  // namespace orbinet::install
