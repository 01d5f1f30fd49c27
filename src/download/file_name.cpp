#include "download/file_name.h"

#include <algorithm>
#include <cctype>

#include "net/url.h"

namespace orbinet::download {

Result<std::string> get_file_name(std::string_view address) {
  const std::string text(address);
  const auto url = net::Url::parse(text, {.any_scheme = true, .spaces = true});
  if (!url) {
    return make_error(ErrorKind::kBadInput,
                      "cannot take a file name from \"" + text + "\": not an absolute URL");
  }
  const auto path = url->part(net::UrlPart::kPath, net::UrlForm::kEncoded);
  if (!path) {
    return make_error(ErrorKind::kBadInput,
                      "cannot take a file name from \"" + text + "\": no path");
  }
  std::string name = path->substr(path->rfind('/') + 1);
  // "." and ".." would name a directory, not a file.
  if (name.empty() || name == "." || name == "..") {
    return make_error(ErrorKind::kBadInput, "cannot take a file name from \"" + text +
                                                "\": the path has no last segment");
  }
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

}  // namespace orbinet::download
