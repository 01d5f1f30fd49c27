// The configuration server's copy of a release feed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbinet::demo {

// The feed `yaml` with every relative file and component address made absolute against
// `base` (an address ending in "/"). An installer resolves a fallback feed's relative addresses
// against the feed address it asked first, which did not answer, so the configuration server's
// copy names its files in full. Nothing when the text is not a YAML mapping.
std::optional<std::string> absolute_feed(const std::string& yaml, std::string_view base);

}  // namespace orbinet::demo
