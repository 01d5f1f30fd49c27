// curl's URL API as the net module uses it. Private to the module.
#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

namespace orbinet::net {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

inline UrlHandle make_url() {
  return {curl_url(), &curl_url_cleanup};
}

// One part of a parsed URL, empty when it has none.
inline std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace orbinet::net
