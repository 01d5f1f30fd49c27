// Content-defined chunks: a gear-hash cut, so that an edit moves only the cuts near it. The
// parameters are fixed, since publisher and installer must cut alike: a chunk is at least
// 16 KiB (but a file's last) and never over 1 MiB; past its minimum, a byte ends it when 15 bits
// of the rolling hash, spread over its upper 48, are zero: 48 KiB on average, a cut depending
// on the last 48 bytes or so. The gear table is 256 values of splitmix64 seeded with
// 0x6f7262696e657421 ("orbinet!"). One mask whatever the chunk's length (FastCDC's normalized
// chunking uses two): with two, whether a place is a cut depends on where its chunk began, and
// after an edit the cuts of the old and new bytes fell in step again only by luck.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orbinet::chunks {

inline constexpr std::size_t kMinChunk = std::size_t{16} << 10U;
inline constexpr std::size_t kMaxChunk = std::size_t{1} << 20U;

// One chunk of a stream: where it starts in the stream, and how long it is.
struct Chunk {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// Cuts a stream fed piece by piece; the cuts depend on the bytes alone, never on the pieces.
class Cutter {
 public:
  // Appends to `out` each chunk that ends within `piece`.
  void feed(std::span<const std::byte> piece, std::vector<Chunk>& out);
  // The last chunk, when the stream did not end on a cut; the cutter starts anew after it.
  void finish(std::vector<Chunk>& out);

 private:
  std::uint64_t start_ = 0;  // of the chunk being cut, in the stream
  std::uint64_t length_ = 0;
  std::uint64_t hash_ = 0;
};

// The ends of the chunks of a whole buffer (each cut's offset plus its length), in order; the
// last is the buffer's size, none for an empty one.
std::vector<std::size_t> cut_points(std::span<const std::byte> bytes);

}  // namespace orbinet::chunks
