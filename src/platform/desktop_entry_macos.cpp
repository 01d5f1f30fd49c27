#include "platform/desktop_entry.h"

namespace orbinet::platform {

Result<std::vector<std::filesystem::path>> desktop_files(std::string_view /*app_id*/) {
  return std::vector<std::filesystem::path>{};
}

Result<std::vector<std::filesystem::path>> add_to_desktop(const DesktopApp& /*app*/) {
  return std::vector<std::filesystem::path>{};
}

}  // namespace orbinet::platform
