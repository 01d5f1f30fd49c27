#include "install/install_state.h"

#include <utility>

namespace orbinet::install {

void update_install_state(const ObserverHandle& observer, InstallState state,
                          std::optional<std::string> role, std::optional<double> progress,
                          std::optional<std::uint64_t> total_bytes,
                          std::optional<std::uint64_t> reused_bytes) {
  if (!observer) return;
  observer->state_changed(
      InstallStatePayload{state, std::move(role), progress, total_bytes, reused_bytes});
}

void send_install_finished(const ObserverHandle& observer, const InstallResult& result) {
  if (observer) observer->finished(result);
}

}  // namespace orbinet::install
