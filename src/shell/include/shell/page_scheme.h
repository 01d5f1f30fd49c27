// The page's URI scheme: which compiled-in file answers a request for orbinet://app/<path>.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "shell/page_files.h"

namespace orbinet::shell {

inline constexpr std::string_view kPageScheme = "orbinet";

struct PageAnswer {
  std::string_view data;  // the file's bytes, owned by the page
  std::string mime_type;
};

// The file of `page` that `request_path` (the request's path as it arrived, percent-encoded,
// with its leading "/") names, or "not found: <path>" for anything else.
Result<PageAnswer> answer_page_request(std::span<const PageFile> page,
                                       std::string_view request_path);

}  // namespace orbinet::shell
