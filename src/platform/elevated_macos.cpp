#include "platform/applescript.h"
#include "platform/process.h"

namespace orbinet::platform {

Result<Elevated> run_elevated(const std::filesystem::path& elevate,
                              const std::string& command_text) {
  auto ran = run_capture(elevate.string(), {"-e", admin_applescript(command_text)}, OnQuit::kKeep);
  if (!ran) return ran.error();
  Elevated out;
  static_cast<Captured&>(out) = std::move(*ran);
  // osascript's answer to a cancelled dialog: "User canceled." and AppleScript's error -128.
  if (out.exit_code != 0 && (out.err.find("User canceled") != std::string::npos ||
                             out.err.find("(-128)") != std::string::npos)) {
    out.refusal = ErrorKind::kRefusedByUser;
  }
  return out;
}

}  // namespace orbinet::platform
