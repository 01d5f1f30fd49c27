/*
 * Turns byte counts into the percentages that observers see, for the downloading and the
 * installing stage.
 */
#include "install/progress.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "install/install_state.h"

namespace orbinet::install {

// `total` must not be 0, since it is the divisor.
double installing_progress(std::uint64_t done, std::uint64_t total) {
  // The Installing events of the components run from 0 to this percentage.
  constexpr double kInstallWeight = 90.0;
  return static_cast<double>(done) / static_cast<double>(total) * kInstallWeight;
}

boost::asio::awaitable<void> aggregate_progress(ObserverHandle observer,
                                                runtime::Receiver<download::Progress> progress,
                                                std::uint64_t total) {
  constexpr double kPercent = 100.0;
  std::map<std::string, download::Progress> received;
  while (auto message = co_await progress.recv()) {
    // Each message replaces the earlier one of its name, so counts are running totals. With a at
    // 30 then 50, b at 20 and a total of 200, the sum is 70 and the share 35 percent.
    received[message->name] = *message;
    std::uint64_t sum = 0;
    std::uint64_t reused = 0;
    for (const auto& [role, p] : received) {
      sum += p.bytes;
      reused += p.reused;
    }
    // Capped, so extra bytes cannot push the share past 100.
    const double share =
        static_cast<double>(std::min(sum, total)) / static_cast<double>(total) * kPercent;
    update_install_state(observer, InstallState::Downloading, std::nullopt, share, total,
                         std::min(reused, total));
  }
}

}  // namespace orbinet::install
