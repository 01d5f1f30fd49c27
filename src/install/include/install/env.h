// Overrides that the environment and the command line impose on an install.
#pragma once

#include <optional>
#include <string>

namespace orbinet::install {

// The release feed address from FEED_URL or the --feed-url option's `option` (the option
// wins); an address ending in "/" gets the feed document's name appended.
std::optional<std::string> get_feed_url_from_env(const std::optional<std::string>& option);

}  // namespace orbinet::install
