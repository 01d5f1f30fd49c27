// The report configuration server's answer, kept apart from the requests so it can be fuzzed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace orbinet::report {

// `version` and `server_url` of a BugReportConfig answer. Both must be there exactly once, with
// their types; other members are ignored.
Result<std::pair<std::uint32_t, std::string>> decode_bug_report_config(std::string_view body);

}  // namespace orbinet::report
