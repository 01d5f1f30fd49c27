// How a file of a given size is split into parallel byte ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orbinet::download {

// Files up to this size are fetched in one request.
inline constexpr std::uint64_t kSinglePartLimit = 52'428'800;  // 50 MiB
inline constexpr std::uint64_t kPartTarget = 31'457'280;       // 30 MiB
inline constexpr std::uint64_t kMaxParts = 4;

struct Range {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive; 0 asks for everything from `first` on
  friend bool operator==(const Range&, const Range&) = default;
};

struct Plan {
  std::uint64_t total = 0;  // 0 when the size is unknown
  std::uint64_t parts = 1;
  std::uint64_t part_size = 0;
  [[nodiscard]] std::vector<Range> ranges() const;
};

Plan plan_parts(std::uint64_t total);
// The whole file as one stream (a server that ignores ranges).
Plan one_part(std::uint64_t total);

// The Range header value for a part starting at `offset` and ending at `last`.
std::string range_header(std::uint64_t offset, std::uint64_t last);

}  // namespace orbinet::download
