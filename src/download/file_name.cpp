/*
 * Parses an address with libcurl's URL parser and reduces its path to a lower-case last segment,
 * or a kBadInput error.
 */
#include "download/file_name.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>

namespace orbinet::download {

Result<std::string> get_file_name(std::string_view address) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  const std::string text(address);
  // No default scheme is allowed, so "host/a.zip" fails here, while schemes libcurl cannot
  // transfer still parse.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return make_error(ErrorKind::kBadInput,
                      "cannot take a file name from \"" + text + "\": not an absolute URL");
  }
  char* raw = nullptr;
  // Escapes are not decoded, so "/a%2Fb" stays one segment.
  if (curl_url_get(url.get(), CURLUPART_PATH, &raw, CURLU_URLENCODE) != CURLUE_OK) {
    return make_error(ErrorKind::kBadInput,
                      "cannot take a file name from \"" + text + "\": no path");
  }
  std::string path(raw);
  curl_free(raw);
  // "/pub/Data.ZIP" gives "Data.ZIP"; "/pub/" gives an empty name, refused below.
  std::string name = path.substr(path.rfind('/') + 1);
  // "." and ".." would name a directory, not a file.
  if (name.empty() || name == "." || name == "..") {
    return make_error(ErrorKind::kBadInput, "cannot take a file name from \"" + text +
                                                "\": the path has no last segment");
  }
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

}  // namespace orbinet::download
