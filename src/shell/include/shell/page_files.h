// The page's built files, compiled into the installer (not into the window module, which
// serves whichever page the installer hands it).
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orbinet::shell {

struct PageFile {
  std::string_view path;  // relative to the page's root, e.g. "index.html"
  std::string_view data;
};

const std::vector<PageFile>& page_files();

// The file of `files` at `path` (no leading "/"), or nothing.
std::optional<std::string_view> find_page_file(std::span<const PageFile> files,
                                               std::string_view path);

// A MIME type from the file name's extension.
std::string_view mime_type(std::string_view path);

}  // namespace orbinet::shell
