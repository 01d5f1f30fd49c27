#include "platform/process.h"

namespace orbinet::platform {

Result<Elevated> run_elevated(const std::filesystem::path& elevate,
                              const std::string& command_text) {
  auto ran = run_capture(elevate.string(), {"/bin/sh", "-c", command_text}, OnQuit::kKeep);
  if (!ran) return ran.error();
  // pkexec's statuses for a dismissed dialog and for a refused password.
  constexpr int kDismissed = 126;
  constexpr int kNotAuthorized = 127;
  Elevated out;
  static_cast<Captured&>(out) = std::move(*ran);
  if (out.exit_code == kDismissed || out.exit_code == kNotAuthorized) {
    out.refusal = ErrorKind::kRefusedByUser;
  }
  return out;
}

}  // namespace orbinet::platform
