#include "download/encoding.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace orbinet::download {

std::optional<std::string> content_encoding(const net::Response& response) {
  auto value = response.header("content-encoding");
  if (!value) return std::nullopt;
  std::string lower;
  for (const char c : *value) {
    if (c != ' ' && c != '\t')
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (lower.empty() || lower == "identity") return std::nullopt;
  return lower;
}

Result<void> check_identity(const net::Response& response, std::string_view name, bool whole) {
  const auto encoding = content_encoding(response);
  if (!encoding) return {};
  // What libcurl decodes; a list ("gzip, br") is decoded layer by layer.
  static constexpr std::array<std::string_view, 5> kDecoded = {"gzip", "x-gzip", "deflate", "br",
                                                               "zstd"};
  bool known = true;
  std::string_view rest = *encoding;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto one = rest.substr(0, comma);
    known = known && std::find(kDecoded.begin(), kDecoded.end(), one) != kDecoded.end();
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (!known) {
    return make_error(ErrorKind::kServerAnswer,
                      fmt::format("the server sends {} with the content encoding {}, which the "
                                  "installer cannot decode",
                                  name, *encoding));
  }
  if (!whole) {
    return make_error(ErrorKind::kServerAnswer,
                      fmt::format("the server sends part of {} with the content encoding {}, "
                                  "which the installer did not ask for and cannot decode from "
                                  "its middle",
                                  name, *encoding));
  }
  return {};
}

}  // namespace orbinet::download
