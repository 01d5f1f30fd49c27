// Content-defined chunks: FastCDC with normalized chunking (level 2), so that an edit moves only
// the cuts near it. The parameters are fixed, since publisher and installer must cut alike:
// minimum 16 KiB, normal size 64 KiB, maximum 1 MiB (a chunk is never longer). The gear table
// is 256 values of splitmix64 seeded with 0x6f7262696e657421 ("orbinet!"). Below the normal size
// a cut needs 18 zero bits of the rolling hash (kMaskS), from it on 14 (kMaskL), the bits spread
// over the hash's upper 48 as the FastCDC paper's masks are, so a cut depends on the last 48
// bytes or so, not on the last 14.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orbinet::chunks {

inline constexpr std::size_t kMinChunk = std::size_t{16} << 10U;
inline constexpr std::size_t kNormalChunk = std::size_t{64} << 10U;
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
