/*
 * Has osascript run the command as one script built by admin_applescript.
 */
#include "platform/applescript.h"
#include "platform/process.h"

namespace orbinet::platform {

Result<Captured> run_elevated(const std::string& command_text) {
  return run_capture("/usr/bin/osascript", {"-e", admin_applescript(command_text)}, OnQuit::kKeep);
}

}  // namespace orbinet::platform
