/*
 * Checks how a download of a given size is split into byte ranges and how a range is written as a
 * header value.
 */
#include "download/plan.h"

#include <gtest/gtest.h>

namespace orbinet::download {
namespace {

TEST(Plan, PartCountsAndBoundaries) {
  struct Case {
    std::uint64_t total;
    std::uint64_t parts;
    std::uint64_t part_size;
  };
  // One byte past 50 MiB (52'428'800) brings a second part and one byte past 90 MiB a fourth; part
  // sizes are rounded up.
  for (const auto& c :
       {Case{1, 1, 1}, Case{52'428'800, 1, 52'428'800}, Case{52'428'801, 2, 26'214'401},
        Case{94'371'840, 3, 31'457'280}, Case{94'371'841, 4, 23'592'961},
        Case{209'715'200, 4, 52'428'800}, Case{1'073'741'824, 4, 268'435'456}}) {
    const Plan p = plan_parts(c.total);
    EXPECT_EQ(p.parts, c.parts) << c.total;
    EXPECT_EQ(p.part_size, c.part_size) << c.total;
    const auto ranges = p.ranges();
    ASSERT_EQ(ranges.size(), c.parts);
    EXPECT_EQ(ranges.front().first, 0U);
    EXPECT_EQ(ranges.back().last, c.total - 1);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].first, ranges[i - 1].last + 1);
    }
  }
  // The last part takes what is left: 26'214'400 bytes, one less than the part size.
  EXPECT_EQ(plan_parts(52'428'801).ranges()[1], (Range{26'214'401, 52'428'800}));
}

TEST(Plan, TinyAndUnknownSizesAskForEverything) {
  EXPECT_EQ(plan_parts(1).ranges(), (std::vector<Range>{{0, 0}}));
  EXPECT_EQ(range_header(0, 0), "bytes=0-");
  // An unknown size, given as 0, still yields one range, ending at the largest 64-bit value.
  const auto unknown = plan_parts(0).ranges();
  ASSERT_EQ(unknown.size(), 1U);
  EXPECT_EQ(range_header(unknown[0].first, unknown[0].last), "bytes=0-18446744073709551615");
  EXPECT_EQ(range_header(1000, 4999), "bytes=1000-4999");
}

}  // namespace
}  // namespace orbinet::download
