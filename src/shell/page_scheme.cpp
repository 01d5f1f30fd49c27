#include "shell/page_scheme.h"

#include <optional>

namespace orbinet::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// File names such as "Nunito Sans-Bold600.ttf" arrive percent-encoded. A broken escape or an
// encoded NUL names no file.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

Result<PageAnswer> answer_page_request(std::span<const PageFile> page,
                                       std::string_view request_path) {
  std::string path = percent_decoded(request_path).value_or("");
  if (path.starts_with('/')) path.erase(0, 1);
  const auto file = find_page_file(page, path);
  if (!file) return make_error(ErrorKind::kBadInput, "not found: " + path);
  return PageAnswer{*file, std::string(mime_type(path))};
}

}  // namespace orbinet::shell
