// One install from the feed to the placed application bundle.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "install/app_info.h"
#include "install/component_download.h"
#include "install/install_paths.h"
#include "install/observer.h"
#include "net/client_factory.h"
#include "parser/parser.h"
#include "platform/paths.h"

namespace orbinet::install {

// Four: with the feed's own and its signature's, a small release's files all find one ready.
inline constexpr int kWarmConnections = 4;

// What an install reaches besides the request's own values: the product's settings, made in
// main; tests shorten the waits and point the servers at themselves.
struct InstallOptions {
  std::string config_origin;  // origin of the configuration server, without a trailing "/"
  std::chrono::milliseconds feed_timeout{std::chrono::seconds(kDefaultTimeoutSeconds)};
  std::chrono::milliseconds component_timeout{kComponentTimeout};
  std::chrono::milliseconds feed_deadline{parser::kFeedDeadline};
  net::SpeedFloor speed_floor{kSpeedFloor};
  // Connections opened to the feed's server while the feed is read, for the files after it.
  int warm_connections = kWarmConnections;
  // The most a component of unknown size may hold.
  std::uint64_t unknown_size_limit = download::kUnknownSizeLimit;
  // The publisher's keys, one of which must sign every feed (FeedKeys::parse's form); empty:
  // none.
  std::string feed_public_key;
  // Install a feed older than what is installed or was offered before (a warning without keys).
  bool allow_downgrade = false;
  // Install every component and the application again, even those still installed unchanged.
  bool repair = false;
  // The program the menu entry's uninstall action runs, copied into the data folder; nothing:
  // the entry has no such action.
  std::optional<std::filesystem::path> keep_program;
  // The menu entry's icon when the bundle brings none: the product's PNG bytes, which must
  // outlive every install; none: no icon.
  std::string_view menu_icon;
  // The administrator's prompt and the opener of the installed application.
  platform::HelperPrograms helpers = platform::default_helper_programs();
};

// The fallback feed the configuration server keeps for this business/product/brand.
std::string config_feed_url(const InstallOptions& options, const AppInfo& info);

// Fetches the feed, downloads every component at once, installs the support components, writes
// the manifest and extracts the application bundle: the steps of install_steps.h, in order.
// Tells its observer each state as it comes; the error's text is what the page shows.
boost::asio::awaitable<Result<void>> run_install(ObserverHandle observer, const AppInfo& info,
                                                 InstallOptions options);

}  // namespace orbinet::install
