// Component roles come from the feed and become folder names: they are checked before use.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "parser/feed.h"

namespace orbinet::install {

// A role names an entry of the component directory, so it must be one plain file name, with
// no control characters and neither "*" nor "?".
Result<void> check_role(const std::string& role);

// Every role of the processed feed is safe and names one component only (letter case aside,
// as file systems may ignore it); "installer" is the application archive's alone.
Result<void> check_feed_roles(const std::vector<parser::Component>& componments);

}  // namespace orbinet::install
