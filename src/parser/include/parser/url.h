#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orbinet::parser {

// Stands in as the base when neither the feed address nor its backup parses (.invalid never
// resolves).
inline constexpr std::string_view kPlaceholderBase = "https://feed.invalid/";

// True when `address` parses as an absolute URL.
bool is_absolute_url(std::string_view address);

// Whether `address` begins with a scheme and "//" ("https://…"): only such an address is taken
// as it stands; "httpd-engine.7z" is a name beside the feed.
bool has_scheme_and_authority(std::string_view address);

// Whether the absolute `address` carries a query ("…?X-Amz-Signature=…"), even an empty one.
bool has_query(std::string_view address);

// An address with a scheme and "//" passes unchanged; any other is resolved against the absolute
// `base` after dropping one leading "/", so it lands beside the feed, not at the root.
Result<std::string> convert_to_absolute_url(std::string_view base, std::string_view address);

// Where a feed's signature lies: `suffix` added to the address's path, the query kept (a feed
// chosen by its query has a signature chosen by the same query).
Result<std::string> with_path_suffix(std::string_view address, std::string_view suffix);

// The last segment of the address's path, percent-decoded, to name the file to people; the
// whole address when it has no such segment.
std::string display_name(std::string_view address);

}  // namespace orbinet::parser
