#include "util/small_file.h"

#include <array>
#include <fstream>
#include <system_error>

namespace orbinet::util {
namespace {

constexpr std::size_t kReadBlock = std::size_t{16} << 10U;

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                           Links links) {
  std::error_code ec;
  const auto status = links == Links::kFollow ? std::filesystem::status(path, ec)
                                              : std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Grown as the file is read, never to the limit at once: that is large for the few records
  // that may be large, and was touched in full for every small file.
  std::string text;
  std::array<char, kReadBlock> block{};
  while (in) {
    in.read(block.data(), block.size());
    text.append(block.data(), static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace orbinet::util
