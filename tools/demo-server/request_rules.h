// What a request asks of the demo server, decided without touching the network or the disk, so
// the rules that keep requests inside the served root stay in one small place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbinet::demo {

// A request target mapped to a path below the served root. `status` is 0 when `relative` may be
// looked up, otherwise the HTTP status to answer with.
struct Target {
  unsigned status = 0;
  std::string relative;
};

// Accepts only origin-form targets ("/a/b?query"). Percent-escapes are decoded before the path is
// split, so escaped dots and slashes cannot smuggle in a parent step; every segment that starts
// with a dot is refused, which also keeps hidden files private.
Target resolve_target(std::string_view target);

enum class RangeKind { whole, partial, unsatisfiable };

// The part of a file of `size` bytes that a `Range` header value selects. `first` and `last` are
// inclusive and meaningful only for `partial`. Headers this server does not understand (other
// units, several ranges, bad syntax) select the whole file, as HTTP lets a server ignore them.
struct RangeChoice {
  RangeKind kind = RangeKind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

RangeChoice select_range(std::string_view header, std::uint64_t size);

std::string_view content_type(std::string_view relative);

// A rate in bytes per second: digits with an optional suffix k, m or g (powers of 1024, as
// nginx's limit_rate reads them). Zero and anything else are refused.
std::optional<std::uint64_t> parse_rate(std::string_view text);

// The configuration server's fallback feed lives at config/mac/BUSINESS/PRODUCT/BRAND/; the demo
// serves its one release there too, so the feed's relative addresses resolve below it as well.
// Returns the path below the root for such a target, or nothing for any other.
std::optional<std::string> fallback_relative(std::string_view relative);

// The decoded value of one query parameter of a request target, if present.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

struct FormPart {
  std::string name;
  std::string filename;
  std::string body;
};

// The parts of a multipart/form-data body, given the request's Content-Type; nothing when the
// type is not multipart/form-data with a boundary or the body does not end properly.
std::optional<std::vector<FormPart>> parse_form(std::string_view content_type,
                                                std::string_view body);

}  // namespace orbinet::demo
