/*
 * Cuts byte strings into content-defined chunks and checks where the cuts fall. Two helpers bring
 * both ways of cutting to one form, a list of offset and length: one drives a Cutter piece by
 * piece, the other turns the end positions from cut_points into chunks. The tests compare the two,
 * pin exact positions for one seed, check the size limits, and count how many bytes an edit makes
 * new. Inputs come from seeded generators or fixed fills, so a failure repeats on the next run.
 */
#include "chunks/cut.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "chunks/random_bytes.h"
#include "chunks/sha256.h"

namespace orbinet::chunks {
namespace {

using samples::random_bytes;

// Both calls append to the same list, and finish has to come after the last feed, when no more
// bytes can extend the chunk still open. A piece of 0 would never advance the loop.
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
  // Each value is the end of a chunk and the start of the next: ends 52705 and 106334 become {0,
  // 52705} and {52705, 53629}.
  for (const auto end : cut_points(bytes)) {
    out.push_back({start, end - start});
    start = end;
  }
  return out;
}

TEST(Cut, TheSameBytesCutAlikeWhateverThePiecesFed) {
  const auto bytes = random_bytes(std::size_t{3} << 20U);
  const auto whole = cut_whole(bytes);
  // Cuts made by the 1 MiB limit alone would give 3 chunks here, so more than 10 shows that the
  // content decided most of them.
  ASSERT_GT(whole.size(), 10U);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20U}) {
    EXPECT_EQ(cut_in_pieces(bytes, piece), whole) << piece << " bytes at a time";
  }
}

// Publisher and installer are different builds, often years apart: any change to the gear
// table, the masks or the sizes moves these cuts, and every published index with them.
TEST(Cut, CutWhereEveryBuildCuts) {
  // The last value is the end of the 1 MiB input, 1048576, not a place the content chose.
  const std::vector<std::size_t> expected = {52705,  106334, 130454,  224856,  259317, 363071,
                                             430582, 460472, 502194,  521279,  551017, 585470,
                                             656521, 702010, 726608,  767974,  818429, 857900,
                                             880724, 963606, 1012330, 1030760, 1048576};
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
      // The last chunk ends where the input does, so it may be shorter than the minimum: the 1000
      // bytes of "short" make one such chunk.
      if (i + 1 < chunks.size()) {
        EXPECT_GE(chunks[i].length, kMinChunk) << c.name << " chunk " << i;
      }
      EXPECT_GT(chunks[i].length, 0U) << c.name;
      total += chunks[i].length;
    }
    EXPECT_EQ(total, c.bytes.size()) << c.name;
  }
}

TEST(Cut, RandomBytesAverageNear48KiB) {
  const auto bytes = random_bytes(std::size_t{16} << 20U, 7);
  const auto chunks = cut_whole(bytes);
  // For 16 MiB the bounds below allow from 164 to 409 chunks.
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

// Whatever the edit, the cuts after it fall where they fell before within a chunk or two.
TEST(Cut, AnEditChangesOnlyTheChunksNearIt) {
  const auto before = random_bytes(std::size_t{4} << 20U, 3);
  struct Edit {
    std::string name;
    std::function<void(std::vector<std::byte>&)> apply;
  };
  const std::vector<Edit> edits = {
      {"100 bytes inserted",
       [](auto& b) {
         const auto inserted = random_bytes(100, 4);
         b.insert(b.begin() + 200'000, inserted.begin(), inserted.end());
       }},
      {"10 KB changed in place",
       [](auto& b) {
         const auto other = random_bytes(10'000, 5);
         std::copy(other.begin(), other.end(), b.begin() + 300'000);
       }},
      {"5 KB removed", [](auto& b) { b.erase(b.begin() + 3'000'000, b.begin() + 3'005'000); }},
      {"10 KB changed in place, 16 times",
       [](auto& b) {
         for (std::size_t at = 100'000; at + 10'000 < b.size(); at += 250'000) {
           const auto other = random_bytes(10'000, static_cast<unsigned>(at));
           std::copy(other.begin(), other.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
         }
       }},
  };
  const auto old_chunks = chunk_digests(before);
  for (const auto& edit : edits) {
    // Each edit starts from a fresh copy, so old_chunks serves for all of them.
    auto after = before;
    edit.apply(after);
    // The bytes of the chunks the old bytes lack: each edit's own, and about a chunk beside.
    std::size_t fresh = 0;
    for (const auto& c : cut_whole(after)) {
      const auto bytes = std::span<const std::byte>(after).subspan(c.offset, c.length);
      // Chunks are matched by digest and not by offset: after 100 bytes are inserted, every later
      // chunk starts 100 further on but still counts as old.
      if (!old_chunks.contains(sha256_hex(bytes))) fresh += c.length;
    }
    // The ending of the case's name picks the allowance: 96 + 64 = 160 KiB for a single edit, 16 *
    // 96 + 64 = 1600 KiB for the repeated one.
    const std::size_t edits_made = edit.name.ends_with("times") ? 16 : 1;
    EXPECT_LE(fresh, edits_made * (std::size_t{96} << 10U) + (std::size_t{64} << 10U)) << edit.name;
  }
}

}  // namespace
}  // namespace orbinet::chunks
