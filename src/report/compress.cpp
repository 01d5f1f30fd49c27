#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "core/unique_fd.h"
#include "report/report.h"

namespace orbinet::report {
namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

Result<std::string> read_whole(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_error();
  std::string content;
  std::array<char, kBufferSize> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    content.append(buf.data(), static_cast<std::size_t>(n));
  }
}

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

Result<std::vector<std::uint8_t>> compress_file_to_bytes(const std::filesystem::path& file) {
  auto content = read_whole(file);
  if (!content) return content.error();
  Deflater deflater;
  if (auto ok = deflater.init(); !ok) return ok.error();
  return deflater.run(*content);
}

}  // namespace orbinet::report
