#include "shell/page_scheme.h"

#include <optional>

#include "core/percent.h"

namespace orbinet::shell {

Result<PageAnswer> answer_page_request(std::span<const PageFile> page,
                                       std::string_view request_path) {
  // File names such as "Nunito Sans-Bold600.ttf" arrive percent-encoded. A broken escape or an
  // encoded NUL names no file.
  auto decoded = percent_decoded(request_path);
  if (decoded && decoded->find('\0') != std::string::npos) decoded.reset();
  std::string path = decoded.value_or("");
  if (path.starts_with('/')) path.erase(0, 1);
  const auto file = find_page_file(page, path);
  if (!file) return make_error(ErrorKind::kBadInput, "not found: " + path);
  return PageAnswer{*file, std::string(mime_type(path))};
}

}  // namespace orbinet::shell
