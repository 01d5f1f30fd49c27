/*
 * Finds a page file's bytes by path and picks a content type from the path's ending; neither
 * lookup keeps state.
 */
#include <array>
#include <utility>

#include "shell/page_files.h"

namespace orbinet::shell {

std::optional<std::string_view> find_page_file(std::span<const PageFile> files,
                                               std::string_view path) {
  for (const auto& file : files) {
    // Exact match: serve_page must first unescape the path and drop its leading slash.
    if (file.path == path) return file.data;
  }
  return std::nullopt;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // Case-sensitive; "a.woff2" does not end with ".woff", so the table's order does not matter.
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace orbinet::shell
