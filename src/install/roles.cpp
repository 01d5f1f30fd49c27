#include "install/roles.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/text.h"

namespace orbinet::install {

Result<void> check_role(const std::string& role) {
  const bool control = std::any_of(role.begin(), role.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7F';
  });
  // "*" and "?" are the archive tool's wildcards: a path holding one is not the path it unpacks
  // into.
  if (role.empty() || role == "." || role == ".." || control ||
      role.find_first_of("/*?") != std::string::npos) {
    return make_error(
        ErrorKind::kBadInput,
        fmt::format("invalid component role {:?}: a role must be a plain file name", role));
  }
  return {};
}

Result<void> check_feed_roles(const std::vector<parser::Component>& componments) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < componments.size(); ++i) {
    const auto& role = componments[i].role;
    if (auto ok = check_role(role); !ok) return ok;
    // The application archive is appended last; a listed one would take its place.
    if (role == parser::kInstallerRole && i + 1 != componments.size()) {
      return make_error(
          ErrorKind::kBadInput,
          fmt::format("invalid component role {:?}: it is the application archive's", role));
    }
    // Compared in lower case, since "Core" and "core" would share one folder on a file system that
    // ignores case.
    if (!seen.insert(ascii_lower(role)).second) {
      return make_error(ErrorKind::kBadInput,
                        fmt::format("invalid component role {:?}: listed twice", role));
    }
  }
  return {};
}

}  // namespace orbinet::install
