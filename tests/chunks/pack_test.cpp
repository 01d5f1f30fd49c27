/*
 * Compresses chunks to zstd frames and back, then gives decompress_chunk frames that disagree with
 * the entry describing them. The entry's digest and size are taken from the uncompressed bytes,
 * which is what lets the reader tell a wrong frame from a right one. The digest itself is checked
 * last, against a known value and against being fed in pieces.
 */
#include "chunks/pack.h"

#include <zstd.h>

#include <gtest/gtest.h>

#include "chunks/cut.h"
#include "chunks/random_bytes.h"

namespace orbinet::chunks {
namespace {

using samples::random_bytes;

// Offset 0 fits because the tests pass the frame by itself and not a whole pack to slice.
ChunkEntry entry_of(std::span<const std::byte> bytes, const std::string& frame) {
  return {sha256_hex(bytes), 0, frame.size(), bytes.size()};
}

TEST(ChunkPack, ChunksComeBackAsTheyWent) {
  // The ends of the allowed range, 1 byte and kMaxChunk, and a size between; the size is also the
  // seed.
  for (const std::size_t size : {std::size_t{1}, std::size_t{70'000}, kMaxChunk}) {
    const auto bytes = random_bytes(size, static_cast<unsigned>(size));
    const auto frame = compress_chunk(bytes);
    // The frame must state its size, since decompress_chunk refuses one that does not.
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), size);
    const auto back = decompress_chunk(frame, entry_of(bytes, frame));
    ASSERT_TRUE(back) << back.error().message;
    // Given both ends of both ranges, std::equal also fails when the lengths differ.
    EXPECT_TRUE(std::equal(back->begin(), back->end(), bytes.begin(), bytes.end(),
                           [](char a, std::byte b) { return static_cast<std::byte>(a) == b; }));
  }
}

TEST(ChunkPack, FramesThatDoNotMatchTheirEntryAreRefused) {
  const auto small = random_bytes(1000);
  const auto small_frame = compress_chunk(small);
  const auto large = std::vector<std::byte>(std::size_t{2} << 20U);  // compresses to little
  const auto large_frame = compress_chunk(large);
  const auto other = random_bytes(1000, 2);

  // A frame that does not say its size: zstd's streaming form.
  std::string unsized(ZSTD_compressBound(small.size()), '\0');
  {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    // Without this, zstd would write the size even here: a first call with ZSTD_e_end tells it the
    // whole length.
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 0);
    ZSTD_outBuffer out{unsized.data(), unsized.size(), 0};
    ZSTD_inBuffer in{small.data(), small.size(), 0};
    // 0 means the frame is complete and flushed; a buffer of ZSTD_compressBound bytes has room for
    // it in one call.
    ASSERT_EQ(ZSTD_compressStream2(ctx, &out, &in, ZSTD_e_end), 0U);
    // The unused zeros must go, or the string would be more than one whole frame and be refused
    // for that.
    unsized.resize(out.pos);
    ZSTD_freeCCtx(ctx);
  }
  // The entry as its digest and size: nested braces for it made GCC 12 at -O3 warn of a string
  // used uninitialized.
  struct Case {
    std::string name;
    std::string frame;
    std::string sha256;
    std::uint64_t size;
    ErrorKind kind;
    std::string says;
  };
  const auto sha = sha256_hex(small);
  // "other bytes" has the right size, 1000, so just the digest can give it away, and it is the one
  // case of kind kDigest. "an entry of 2 MiB" agrees with its frame and is refused for the limit
  // alone.
  const std::vector<Case> cases = {
      {"a frame declaring 2 MiB", large_frame, sha256_hex(large), 1000, ErrorKind::kBadInput,
       "a frame of 2097152 bytes, not 1000"},
      {"an entry of 2 MiB", large_frame, sha256_hex(large), std::size_t{2} << 20U,
       ErrorKind::kBadInput, "size over 1 MiB"},
      {"other bytes", compress_chunk(other), sha, 1000, ErrorKind::kDigest,
       "bytes of another SHA-256"},
      {"no size in the frame", unsized, sha, 1000, ErrorKind::kBadInput,
       "a frame without its size"},
      {"two frames", small_frame + small_frame, sha, 1000, ErrorKind::kBadInput,
       "not exactly one whole frame"},
      {"a cut frame", small_frame.substr(0, small_frame.size() - 1), sha, 1000,
       ErrorKind::kBadInput, "not exactly one whole frame"},
      {"no frame", "garbage!", sha, 1000, ErrorKind::kBadInput, "not a zstd frame"},
  };
  for (const auto& c : cases) {
    const ChunkEntry entry{.sha256 = c.sha256, .offset = 0, .length = 0, .size = c.size};
    const auto got = decompress_chunk(c.frame, entry);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
    EXPECT_NE(got.error().message.find(c.says), std::string::npos)
        << c.name << ": " << got.error().message;
  }
}

TEST(ChunkPack, Sha256OfKnownText) {
  const std::string abc = "abc";
  // The published SHA-256 of "abc", so the digests are held to the standard and not merely to
  // themselves.
  EXPECT_EQ(sha256_hex(std::as_bytes(std::span(abc))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update(std::as_bytes(std::span(abc).first(1)));
  pieces.update(std::as_bytes(std::span(abc).subspan(1)));
  EXPECT_EQ(pieces.finish(), sha256_hex(std::as_bytes(std::span(abc))));
}

}  // namespace
}  // namespace orbinet::chunks
