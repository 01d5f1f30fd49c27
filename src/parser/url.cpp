#include "parser/url.h"

#include <algorithm>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace orbinet::parser {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

constexpr unsigned kSetFlags = CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;

UrlHandle parse(std::string_view text) {
  UrlHandle url(curl_url(), &curl_url_cleanup);
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), kSetFlags) != CURLUE_OK) {
    return {nullptr, &curl_url_cleanup};
  }
  return url;
}

}  // namespace

bool is_absolute_url(std::string_view address) {
  return parse(address) != nullptr;
}

bool has_scheme_and_authority(std::string_view address) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":" "//"
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (address.empty() || !is_alpha(address.front())) return false;
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || address.substr(colon).substr(0, 3) != "://") return false;
  return std::all_of(
      address.begin(), address.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      });
}

bool has_query(std::string_view address) {
  const UrlHandle url = parse(address);
  char* query = nullptr;
  if (!url || curl_url_get(url.get(), CURLUPART_QUERY, &query, 0) != CURLUE_OK) return false;
  curl_free(query);
  return true;
}

Result<std::string> convert_to_absolute_url(std::string_view base, std::string_view address) {
  if (has_scheme_and_authority(address)) return std::string(address);
  if (address.starts_with('/')) address.remove_prefix(1);
  const UrlHandle url = parse(base);
  if (!url) return make_error(ErrorKind::kBadInput, fmt::format("invalid base address {:?}", base));
  // Setting a relative reference on a parsed URL resolves it (RFC 3986, as browsers do).
  if (const CURLUcode rc =
          curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), kSetFlags);
      rc != CURLUE_OK) {
    return make_error(ErrorKind::kBadInput, fmt::format("cannot resolve {:?} against {:?}: {}",
                                                        address, base, curl_url_strerror(rc)));
  }
  char* text = nullptr;
  if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &text, CURLU_URLENCODE);
      rc != CURLUE_OK) {
    return make_error(ErrorKind::kBadInput, fmt::format("cannot resolve {:?} against {:?}: {}",
                                                        address, base, curl_url_strerror(rc)));
  }
  std::string out(text);
  curl_free(text);
  return out;
}

Result<std::string> with_path_suffix(std::string_view address, std::string_view suffix) {
  const UrlHandle url = parse(address);
  if (!url) return make_error(ErrorKind::kBadInput, fmt::format("invalid address {:?}", address));
  char* path = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) {
    return make_error(ErrorKind::kBadInput, fmt::format("invalid address {:?}", address));
  }
  const std::string longer = path + std::string(suffix);
  curl_free(path);
  char* text = nullptr;
  // The fragment never reaches the server; without it the address is the one requested.
  if (curl_url_set(url.get(), CURLUPART_PATH, longer.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return make_error(ErrorKind::kBadInput, fmt::format("invalid address {:?}", address));
  }
  std::string out(text);
  curl_free(text);
  return out;
}

std::string display_name(std::string_view address) {
  const UrlHandle url = parse(address);
  char* raw = nullptr;
  if (!url || curl_url_get(url.get(), CURLUPART_PATH, &raw, CURLU_URLDECODE) != CURLUE_OK) {
    return std::string(address);
  }
  const std::string path(raw);
  curl_free(raw);
  std::string name = path.substr(path.rfind('/') + 1);
  return name.empty() ? std::string(address) : name;
}

}  // namespace orbinet::parser
