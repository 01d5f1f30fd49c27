/*
 * Packs one chunk into a single zstd frame and unpacks it again against its index entry. Unpacking
 * goes from cheap tests to costly ones: the sizes and the frame's extent are compared before
 * anything is decompressed, and the digest is checked last. Bad input comes back as an error,
 * while a failure to set up zstd aborts the process.
 */
#include "chunks/pack.h"

#include <cstdlib>
#include <memory>
#include <zstd.h>

#include "chunks/cut.h"

namespace orbinet::chunks {
namespace {

constexpr int kLevel = 19;
// A chunk is at most 1 MiB, so no frame needs a larger window.
constexpr int kWindowLogMax = 20;

Error bad(std::string message) {
  return make_error(ErrorKind::kBadInput, std::move(message));
}

}  // namespace

// The content size is written into the frame because decompress_chunk refuses a frame that lacks
// it. The string starts at zstd's worst-case size and is cut to the bytes really written.
std::string compress_chunk(std::span<const std::byte> bytes) {
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!ctx) std::abort();
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  // The parameters are valid constants and the buffer is zstd's bound: only memory can fail.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, kLevel)) != 0 ||
      ZSTD_isError(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_contentSizeFlag, 1)) != 0) {
    std::abort();
  }
  const auto n = ZSTD_compress2(ctx.get(), frame.data(), frame.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(n) != 0) std::abort();
  frame.resize(n);
  return frame;
}

Result<std::string> decompress_chunk(std::string_view frame, const ChunkEntry& entry) {
  const auto what = "chunk " + entry.sha256 + ": ";
  // Tested first, as entry.size later decides how much memory is allocated.
  if (entry.size > kMaxChunk) return bad(what + "size over 1 MiB");
  const auto declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return bad(what + "not a zstd frame");
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN) return bad(what + "a frame without its size");
  if (declared != entry.size) {
    return bad(what + "a frame of " + std::to_string(declared) + " bytes, not " +
               std::to_string(entry.size));
  }
  // Trailing bytes or a second frame make the two sizes differ. So does a truncated frame, since
  // zstd's error codes are huge values that no real size equals.
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) {
    return bad(what + "not exactly one whole frame");
  }
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) std::abort();
  if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, kWindowLogMax)) != 0) {
    std::abort();
  }
  // Exactly the declared size: a frame that would grow past it fails as too small a buffer.
  std::string out(static_cast<std::size_t>(entry.size), '\0');
  const auto n = ZSTD_decompressDCtx(ctx.get(), out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n) != 0) return bad(what + "a broken frame (" + ZSTD_getErrorName(n) + ")");
  if (n != out.size()) return bad(what + "a frame shorter than its size");
  // The digest is of the uncompressed bytes, and a mismatch has its own error kind, apart from bad
  // input.
  if (sha256_hex(std::as_bytes(std::span(out))) != entry.sha256) {
    return make_error(ErrorKind::kDigest, what + "bytes of another SHA-256");
  }
  return out;
}

}  // namespace orbinet::chunks
