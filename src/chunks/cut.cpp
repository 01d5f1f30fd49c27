/*
 * Cuts a byte stream into chunks by a rolling hash, whose table and mask are computed at compile
 * time. feed carries the current chunk's start, length and hash between calls, so a chunk may span
 * pieces; finish must follow the last piece to hand out the remainder. cut_points runs both over
 * one buffer.
 */
#include "chunks/cut.h"

#include <algorithm>
#include <array>
#include <bit>

namespace orbinet::chunks {
namespace {

constexpr std::uint64_t kGearSeed = 0x6f7262696e657421ULL;

constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = kGearSeed;
  for (auto& value : table) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    value = z ^ (z >> 31U);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kGear = make_gear();

// `bits` one bits spread evenly over bits 16 to 63.
constexpr std::uint64_t spread_mask(unsigned bits) {
  // For 15 bits, i = 0 sets bit 63, i = 1 bit 60 and i = 14 bit 16. `bits` must be at least 2, or
  // the division is by zero.
  std::uint64_t mask = 0;
  for (unsigned i = 0; i < bits; ++i)
    mask |= std::uint64_t{1} << (63U - i * 47U / (bits - 1U));
  return mask;
}

constexpr std::uint64_t kMask = spread_mask(15);
// Two positions falling together would leave fewer bits to test and make cuts more frequent.
static_assert(std::popcount(kMask) == 15);

}  // namespace

void Cutter::feed(std::span<const std::byte> piece, std::vector<Chunk>& out) {
  std::size_t i = 0;
  while (i < piece.size()) {
    // The first bytes of a chunk cannot end it: they are not even hashed.
    if (length_ < kMinChunk) {
      const auto skip = std::min<std::uint64_t>(kMinChunk - length_, piece.size() - i);
      length_ += skip;
      i += static_cast<std::size_t>(skip);
      continue;
    }
    hash_ = (hash_ << 1U) + kGear[static_cast<std::uint8_t>(piece[i])];
    ++length_;
    ++i;
    if ((hash_ & kMask) == 0 || length_ == kMaxChunk) {
      out.push_back({start_, length_});
      start_ += length_;
      length_ = 0;
      // Starting each chunk from a zero hash keeps its cut independent of the chunk before.
      hash_ = 0;
    }
  }
}

void Cutter::finish(std::vector<Chunk>& out) {
  if (length_ > 0) out.push_back({start_, length_});
  start_ = 0;
  length_ = 0;
  hash_ = 0;
}

std::vector<std::size_t> cut_points(std::span<const std::byte> bytes) {
  Cutter cutter;
  std::vector<Chunk> chunks;
  cutter.feed(bytes, chunks);
  cutter.finish(chunks);
  std::vector<std::size_t> ends;
  ends.reserve(chunks.size());
  for (const auto& c : chunks)
    ends.push_back(static_cast<std::size_t>(c.offset + c.length));
  return ends;
}

}  // namespace orbinet::chunks
