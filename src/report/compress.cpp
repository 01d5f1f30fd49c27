#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <limits>
#include <zlib.h>

#include "platform/file_io.h"
#include "report/report.h"

namespace orbinet::report {
namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

// zlib's stream state must be released on every path.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }

  Result<void> init() {
    // 15 + 16: the largest window, wrapped as gzip instead of zlib.
    if (deflateInit2(&stream_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return make_error("cannot start the gzip compressor");
    }
    ready_ = true;
    // Without a header of our own zlib would write its build OS; 255 says "unknown" so the
    // bytes do not depend on where the installer runs. No name, no comment, time 0.
    header_.os = 255;
    if (deflateSetHeader(&stream_, &header_) != Z_OK) {
      return make_error("cannot set the gzip header");
    }
    return {};
  }

  Result<std::vector<std::uint8_t>> run(std::string_view input) {
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, kBufferSize> buf{};
    // zlib never writes through next_in; its API is just not const-correct.
    auto* next = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    std::size_t left = input.size();
    for (;;) {
      // avail_in is 32 bits wide: hand over big inputs in slices.
      if (stream_.avail_in == 0 && left > 0) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
        stream_.next_in = next;
        stream_.avail_in = piece;
        next += piece;
        left -= piece;
      }
      stream_.next_out = buf.data();
      stream_.avail_out = static_cast<uInt>(buf.size());
      const int rc = deflate(&stream_, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return make_error("gzip compression failed");
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - stream_.avail_out));
      if (rc == Z_STREAM_END) return out;
    }
  }

 private:
  z_stream stream_{};
  gz_header header_{};
  bool ready_ = false;
};

}  // namespace

// As long as the file was when opened: lines written while it is read are left for the next
// reader.
Result<std::string> read_file_tail(const std::filesystem::path& file, std::uint64_t limit) {
  const auto fd = platform::open_for_reading(file);
  if (!fd) return fd.error();
  const auto info = platform::file_info(fd->get());
  if (!info) return info.error();
  if (info->directory) return errno_error(EISDIR);
  const std::uint64_t size = info->size;
  // One byte before the tail: when it is a line break, the tail starts a line.
  const std::uint64_t from = size > limit ? size - limit - 1 : 0;
  std::string content;
  std::array<char, kBufferSize> buf{};
  while (content.size() < size - from) {
    const auto want = std::min<std::uint64_t>(buf.size(), size - from - content.size());
    const auto n = platform::read_at(
        fd->get(), std::span(buf.data(), static_cast<std::size_t>(want)), from + content.size());
    if (!n) return n.error();
    if (*n == 0) break;
    content.append(buf.data(), *n);
  }
  if (from > 0) {
    const auto first = content.find('\n');
    content.erase(0, first == std::string::npos ? content.size() : first + 1);
  }
  return content;
}

Result<std::vector<std::uint8_t>> compress_bytes(std::string_view content) {
  Deflater deflater;
  if (auto ok = deflater.init(); !ok) return ok.error();
  return deflater.run(content);
}

Result<std::vector<std::uint8_t>> compress_file_to_bytes(const std::filesystem::path& file) {
  auto content = read_file_tail(file, std::numeric_limits<std::uint64_t>::max());
  if (!content) return content.error();
  return compress_bytes(*content);
}

}  // namespace orbinet::report
