#include "install/install_pipeline.h"

#include <utility>

#include "install/install_state.h"
#include "install/install_steps.h"

namespace orbinet::install {

namespace asio = boost::asio;

std::string config_feed_url(const InstallOptions& options, const AppInfo& info) {
  return options.config_origin + "/config/mac/" + info.business + "/" + info.product + "/" +
         info.brand + "/" + std::string(parser::kFeedFileName);
}

asio::awaitable<Result<void>> run_install(ObserverHandle observer, const AppInfo& info,
                                          InstallOptions options) {
  update_install_state(observer, InstallState::Parsing, std::nullopt, std::nullopt, std::nullopt);
  auto paths = InstallPaths::of(info);
  if (!paths) co_return paths.error();
  InstallRun run(std::move(observer), info, std::move(options), std::move(*paths));
  const auto steps = install_steps();
  co_return co_await run_steps(run, steps);
}

}  // namespace orbinet::install
