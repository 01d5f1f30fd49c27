/*
 * Reads a file whole only if it is regular and within a size limit, and gives the same empty
 * result for every reason to refuse.
 */
#include "util/small_file.h"

#include <fstream>
#include <system_error>

namespace orbinet::util {

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                           Links links) {
  std::error_code ec;
  const auto status = links == Links::kFollow ? std::filesystem::status(path, ec)
                                              : std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than allowed tells a file at the limit from a larger one.
  std::string text(limit + 1, '\0');
  // A file shorter than the buffer sets the fail bit too, so only bad() is tested. With a limit of
  // 10, 11 bytes are requested: getting 10 passes, getting 11 is refused.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > limit) return std::nullopt;
  return text;
}

}  // namespace orbinet::util
