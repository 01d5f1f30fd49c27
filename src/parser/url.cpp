#include "parser/url.h"

#include <algorithm>

#include <fmt/format.h>

#include "net/url.h"

namespace orbinet::parser {
namespace {

// A feed's addresses: any scheme, spaces as the feed writes them.
Result<net::Url> parse(std::string_view text) {
  return net::Url::parse(text, {.any_scheme = true, .spaces = true});
}

}  // namespace

bool is_absolute_url(std::string_view address) {
  return parse(address).has_value();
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
  const auto url = parse(address);
  return url && url->part(net::UrlPart::kQuery).has_value();
}

Result<std::string> convert_to_absolute_url(std::string_view base, std::string_view address) {
  if (has_scheme_and_authority(address)) return std::string(address);
  if (address.starts_with('/')) address.remove_prefix(1);
  // A file is named beside the feed: no name, or a fragment alone, names its folder, never the
  // feed itself.
  const std::string beside =
      address.empty() || address.starts_with('#') ? "./" + std::string(address) : std::string();
  if (!beside.empty()) address = beside;
  auto url = parse(base);
  if (!url) return make_error(ErrorKind::kBadInput, fmt::format("invalid base address {:?}", base));
  const auto cannot = [&](const Error& why) {
    return make_error(ErrorKind::kBadInput, fmt::format("cannot resolve {:?} against {:?}: {}",
                                                        address, base, why.message));
  };
  if (auto resolved = url->resolve(address); !resolved) return cannot(resolved.error());
  auto text = url->text(net::UrlForm::kEncoded);
  if (!text) return cannot(text.error());
  return text;
}

Result<std::string> with_path_suffix(std::string_view address, std::string_view suffix) {
  auto url = parse(address);
  const auto invalid = [&] {
    return make_error(ErrorKind::kBadInput, fmt::format("invalid address {:?}", address));
  };
  if (!url) return invalid();
  const auto path = url->part(net::UrlPart::kPath);
  if (!path) return invalid();
  const std::string longer = *path + std::string(suffix);
  // The fragment never reaches the server; without it the address is the one requested.
  if (!url->set(net::UrlPart::kPath, longer) || !url->set(net::UrlPart::kFragment, std::nullopt)) {
    return invalid();
  }
  auto text = url->text();
  if (!text) return invalid();
  return text;
}

std::string display_name(std::string_view address) {
  const auto url = parse(address);
  const auto path = url ? url->part(net::UrlPart::kPath, net::UrlForm::kDecoded) : std::nullopt;
  if (!path) return std::string(address);
  std::string name = path->substr(path->rfind('/') + 1);
  return name.empty() ? std::string(address) : name;
}

}  // namespace orbinet::parser
