// What a request asks of the demo server, decided without touching the network or the disk, so
// the rules that keep requests inside the served root stay in one small place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace orbinet::demo
