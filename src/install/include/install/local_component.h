#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orbinet::install {

// The component whose archive may bring "node_modules.asar_tmp", installed as
// "node_modules.asar".
inline constexpr std::string_view kNodeModulesRole = "node_modules";

// What one component download produced: the component, the digest it was finally held to, and
// the verified file when there is one.
struct LocalComponent {
  std::string role;
  std::string version;
  std::uint64_t size = 0;
  std::string md5;
  std::optional<std::string> path;
  // Why an attempt failed when the cause lies on this machine or its network's settings (the
  // file could not be written, the proxy stood in the way); not part of the manifest.
  std::optional<Error> local_failure;
  // Why the backup feed asked for the digest was refused (its signature); not in the manifest.
  std::optional<Error> feed_refusal;
  // Not downloaded: what an earlier install placed is still there unchanged (no path then).
  bool kept = false;
  // Not downloaded either: rebuilt from chunks in its staging place (no path then).
  bool rebuilt = false;
  // Without a path: why the last attempt failed, and the file's name to tell it by ("engine.7z").
  std::optional<Error> failure;
  std::string file;
  friend bool operator==(const LocalComponent&, const LocalComponent&) = default;
};

}  // namespace orbinet::install
