#include "install/progress.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "install/install_state.h"

namespace orbinet {

boost::asio::awaitable<void> aggregate_progress(shell::AppHandle app,
                                                runtime::Receiver<download::Progress> progress,
                                                std::uint64_t total) {
  constexpr double kPercent = 100.0;
  std::map<std::string, std::uint64_t> received;
  while (auto message = co_await progress.recv()) {
    received[message->first] = message->second;
    std::uint64_t sum = 0;
    for (const auto& [role, bytes] : received)
      sum += bytes;
    const double share =
        static_cast<double>(std::min(sum, total)) / static_cast<double>(total) * kPercent;
    update_install_state(app, InstallState::Downloading, std::nullopt, share, total);
  }
}

}  // namespace orbinet
