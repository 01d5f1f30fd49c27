#include "platform/applescript.h"
#include "platform/process.h"

namespace orbinet::platform {

Result<Captured> run_elevated(const std::filesystem::path& elevate,
                              const std::string& command_text) {
  return run_capture(elevate.string(), {"-e", admin_applescript(command_text)}, OnQuit::kKeep);
}

}  // namespace orbinet::platform
