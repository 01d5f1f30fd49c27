// The install's reports to its observer, with none tolerated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "install/observer.h"

namespace orbinet::install {

void update_install_state(const ObserverHandle& observer, InstallState state,
                          std::optional<std::string> role, std::optional<double> progress,
                          std::optional<std::uint64_t> total_bytes,
                          std::optional<std::uint64_t> reused_bytes = std::nullopt);

void send_install_finished(const ObserverHandle& observer, const InstallResult& result);

}  // namespace orbinet::install
