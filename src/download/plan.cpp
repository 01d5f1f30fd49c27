#include "download/plan.h"

#include <algorithm>

namespace orbinet::download {
namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return a / b + (a % b != 0 ? 1 : 0);
}

}  // namespace

Plan plan_parts(std::uint64_t total) {
  if (total <= kSinglePartLimit) return one_part(total);
  const std::uint64_t parts = std::min(ceil_div(total, kPartTarget), kMaxParts);
  return Plan{.total = total, .parts = parts, .part_size = ceil_div(total, parts)};
}

Plan one_part(std::uint64_t total) {
  return Plan{.total = total, .parts = 1, .part_size = total};
}

std::vector<Range> Plan::ranges() const {
  std::vector<Range> out;
  for (std::uint64_t i = 0; i < parts; ++i) {
    const std::uint64_t first = i * part_size;
    // The last part ends at the last byte; with an unknown size (0) that wraps to the largest
    // offset, which asks for everything.
    const std::uint64_t last = i + 1 == parts ? total - 1 : (i + 1) * part_size - 1;
    out.push_back({first, last});
  }
  return out;
}

std::string range_header(std::uint64_t offset, std::uint64_t last) {
  if (last == 0) return "bytes=" + std::to_string(offset) + "-";
  return "bytes=" + std::to_string(offset) + "-" + std::to_string(last);
}

}  // namespace orbinet::download
