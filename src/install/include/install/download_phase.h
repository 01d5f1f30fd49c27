// Every component of a feed downloaded at once, with the progress summed for the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "install/component_download.h"
#include "install/local_component.h"
#include "parser/feed.h"
#include "parser/trust.h"
#include "shell/shell.h"

namespace orbinet {

// One task per component, all in one scope: the first component that fails (its attempts used
// up) stops the others, and every task is joined before this returns. On success, every
// component in feed order, each with its path; on failure, "Download failed" with the reason
// when it is this machine's or a refused feed's. Downloading events go out throughout, all of
// them before this returns.
boost::asio::awaitable<Result<std::vector<LocalComponent>>> download_components(
    shell::AppHandle app, std::vector<parser::Component> components,
    std::filesystem::path cache_dir, std::string alternate_feed_url, parser::FeedTrust trust,
    ComponentLimits limits, std::uint64_t total);

}  // namespace orbinet
