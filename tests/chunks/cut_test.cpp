#include "chunks/cut.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "chunks/random_bytes.h"
#include "chunks/sha256.h"

namespace orbinet::chunks {
namespace {

using samples::random_bytes;

std::vector<Chunk> cut_in_pieces(std::span<const std::byte> bytes, std::size_t piece) {
  Cutter cutter;
  std::vector<Chunk> out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    cutter.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)), out);
  }
  cutter.finish(out);
  return out;
}

std::vector<Chunk> cut_whole(std::span<const std::byte> bytes) {
  std::vector<Chunk> out;
  std::uint64_t start = 0;
  for (const auto end : cut_points(bytes)) {
    out.push_back({start, end - start});
    start = end;
  }
  return out;
}

TEST(Cut, TheSameBytesCutAlikeWhateverThePiecesFed) {
  const auto bytes = random_bytes(std::size_t{3} << 20U);
  const auto whole = cut_whole(bytes);
  ASSERT_GT(whole.size(), 10U);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20U}) {
    EXPECT_EQ(cut_in_pieces(bytes, piece), whole) << piece << " bytes at a time";
  }
}

// Publisher and installer are different builds, often years apart: any change to the gear
// table, the masks or the sizes moves these cuts, and every published index with them.
TEST(Cut, CutWhereEveryBuildCuts) {
  const std::vector<std::size_t> expected = {71131,  143082, 256000, 278440,  347418,
                                             428887, 463310, 573893, 634026,  721824,
                                             795579, 872370, 940053, 1013113, 1048576};
  EXPECT_EQ(cut_points(random_bytes(std::size_t{1} << 20U, 9)), expected);
}

TEST(Cut, ChunksKeepTheirLimits) {
  struct Case {
    std::string name;
    std::vector<std::byte> bytes;
  };
  const std::vector<Case> cases = {
      {"random", random_bytes(std::size_t{8} << 20U)},
      {"zeros", std::vector<std::byte>(std::size_t{5} << 20U)},
      {"short", random_bytes(1000)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    const auto chunks = cut_whole(c.bytes);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].offset, total) << c.name;
      EXPECT_LE(chunks[i].length, kMaxChunk) << c.name << " chunk " << i;
      if (i + 1 < chunks.size()) {
        EXPECT_GE(chunks[i].length, kMinChunk) << c.name << " chunk " << i;
      }
      EXPECT_GT(chunks[i].length, 0U) << c.name;
      total += chunks[i].length;
    }
    EXPECT_EQ(total, c.bytes.size()) << c.name;
  }
}

TEST(Cut, RandomBytesAverageNearTheNormalSize) {
  const auto bytes = random_bytes(std::size_t{16} << 20U, 7);
  const auto chunks = cut_whole(bytes);
  const auto average = bytes.size() / chunks.size();
  EXPECT_GE(average, std::size_t{40} << 10U);
  EXPECT_LE(average, std::size_t{100} << 10U);
}

std::multiset<std::string> chunk_digests(std::span<const std::byte> bytes) {
  std::multiset<std::string> out;
  for (const auto& c : cut_whole(bytes))
    out.insert(sha256_hex(bytes.subspan(c.offset, c.length)));
  return out;
}

TEST(Cut, AnInsertionChangesOnlyTheChunksNearIt) {
  const auto before = random_bytes(std::size_t{4} << 20U, 3);
  auto after = before;
  const auto inserted = random_bytes(100, 4);
  after.insert(after.begin() + 200'000, inserted.begin(), inserted.end());

  const auto old_chunks = chunk_digests(before);
  const auto new_chunks = chunk_digests(after);
  std::size_t kept = 0;
  for (const auto& d : new_chunks)
    kept += old_chunks.count(d) > 0 ? 1 : 0;
  EXPECT_GE(kept + 3, new_chunks.size()) << kept << " of " << new_chunks.size() << " kept";
  EXPECT_GE(kept + 3, old_chunks.size());
}

}  // namespace
}  // namespace orbinet::chunks
