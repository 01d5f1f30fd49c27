/*
 * Holds a parsed web address in a curl URL handle and lets callers resolve references against it,
 * replace parts and read it back; it also percent-encodes single query values. Parsing fills the
 * handle once, later changes work on it in place, and reads return copies. The syntax rules given
 * at parsing are kept, so references resolved later are read under the same ones. Failures come
 * back as error values, except that reading a part gives no value instead.
 */
#include "net/url.h"

#include <curl/curl.h>

namespace orbinet::net {
namespace {

unsigned parse_flags(UrlSyntax syntax) {
  return (syntax.any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0U) |
         (syntax.spaces ? CURLU_ALLOW_SPACE : 0U);
}

unsigned form_flags(UrlForm form) {
  switch (form) {
    case UrlForm::kEncoded:
      return CURLU_URLENCODE;
    case UrlForm::kDecoded:
      return CURLU_URLDECODE;
    case UrlForm::kAsIs:
      break;
  }
  return 0;
}

CURLUPart curl_part(UrlPart part) {
  switch (part) {
    case UrlPart::kScheme:
      return CURLUPART_SCHEME;
    case UrlPart::kHost:
      return CURLUPART_HOST;
    case UrlPart::kPort:
      return CURLUPART_PORT;
    case UrlPart::kPath:
      return CURLUPART_PATH;
    case UrlPart::kQuery:
      return CURLUPART_QUERY;
    case UrlPart::kFragment:
      break;
  }
  return CURLUPART_FRAGMENT;
}

Error url_error(CURLUcode rc) {
  return make_error(ErrorKind::kBadInput, curl_url_strerror(rc));
}

}  // namespace

struct Url::Handle {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url{curl_url(), &curl_url_cleanup};
};

Url::Url(std::unique_ptr<Handle> handle, UrlSyntax syntax)
    : handle_(std::move(handle)), syntax_(syntax) {}
// Defaulted here because destroying or replacing the owned handle needs the complete Handle type,
// which is defined just above.
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

Result<Url> Url::parse(std::string_view address, UrlSyntax syntax) {
  auto handle = std::make_unique<Handle>();
  if (!handle->url) return url_error(CURLUE_OUT_OF_MEMORY);
  if (const CURLUcode rc = curl_url_set(handle->url.get(), CURLUPART_URL,
                                        std::string(address).c_str(), parse_flags(syntax));
      rc != CURLUE_OK) {
    return url_error(rc);
  }
  return Url(std::move(handle), syntax);
}

Result<void> Url::resolve(std::string_view reference) {
  // curl takes these two against the base's folder; RFC 3986 (5.2.2) keeps its path and query.
  if (reference.empty()) return set(UrlPart::kFragment, std::nullopt);
  // curl takes the fragment without its mark: "#top" sets "top".
  if (reference.starts_with('#')) return set(UrlPart::kFragment, reference.substr(1));
  // Setting any other reference on a parsed address resolves it.
  if (const CURLUcode rc = curl_url_set(handle_->url.get(), CURLUPART_URL,
                                        std::string(reference).c_str(), parse_flags(syntax_));
      rc != CURLUE_OK) {
    return url_error(rc);
  }
  return {};
}

std::optional<std::string> Url::part(UrlPart which, UrlForm form) const {
  const unsigned flags = form_flags(form) | (which == UrlPart::kPort ? CURLU_DEFAULT_PORT : 0U);
  char* raw = nullptr;
  if (curl_url_get(handle_->url.get(), curl_part(which), &raw, flags) != CURLUE_OK ||
      raw == nullptr) {
    return std::nullopt;
  }
  // curl allocated the text, so it is copied and then released with curl_free.
  std::string out(raw);
  curl_free(raw);
  return out;
}

// No value removes the part, which is not the same as setting an empty one. The view is copied
// first because curl needs a terminated string.
Result<void> Url::set(UrlPart which, std::optional<std::string_view> value) {
  const std::string given(value.value_or(std::string_view()));
  if (const CURLUcode rc =
          curl_url_set(handle_->url.get(), curl_part(which), value ? given.c_str() : nullptr, 0);
      rc != CURLUE_OK) {
    return url_error(rc);
  }
  return {};
}

Result<std::string> Url::text(UrlForm form) const {
  char* raw = nullptr;
  if (const CURLUcode rc = curl_url_get(handle_->url.get(), CURLUPART_URL, &raw, form_flags(form));
      rc != CURLUE_OK) {
    return url_error(rc);
  }
  std::string out(raw);
  curl_free(raw);
  return out;
}

Result<std::string> form_encoded(std::string_view value) {
  // A space becomes "%20", not "+", and "&" becomes "%26", so a value cannot end its parameter
  // early.
  const std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), &curl_free);
  if (!escaped) return make_error("cannot encode a query parameter");
  return std::string(escaped.get());
}

}  // namespace orbinet::net
