#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/file_io.h"

namespace orbinet::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kCopyBlock = std::size_t{256} << 10U;

Result<UniqueFd> opened(int fd) {
  if (fd < 0) return errno_error();
  return UniqueFd(fd);
}

FileInfo info_of(const struct stat& st) {
  return FileInfo{.regular = S_ISREG(st.st_mode),
                  .directory = S_ISDIR(st.st_mode),
                  .links = static_cast<std::uint64_t>(st.st_nlink),
                  .size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A new file beside `path` with `mode`, filled by `fill` and flushed; removed again on failure.
Result<fs::path> temporary_beside(const fs::path& path, unsigned mode,
                                  const std::function<Result<void>(int)>& fill) {
  static std::atomic<unsigned> counter{0};
  const auto temp =
      path.parent_path() / ("." + path.filename().string() + std::string(kTempMark) +
                            std::to_string(::getpid()) + "-" + std::to_string(counter++));
  auto fd = create_new_file(temp, {.mode = mode});
  if (!fd) return fd.error();
  auto filled = fill(fd->get());
  if (filled) filled = flush_file(fd->get());
  if (!filled) {
    remove_quietly(temp);
    return filled.error();
  }
  return temp;
}

Result<void> rename_over(const fs::path& temp, const fs::path& path) {
  if (::rename(temp.c_str(), path.c_str()) == 0) return {};
  const Error e = errno_error();
  remove_quietly(temp);
  return e;
}

}  // namespace

Result<UniqueFd> create_new_file(const fs::path& path, NewFile how) {
  const int access = how.readable ? O_RDWR : O_WRONLY;
  const int flags =
      access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (how.append ? O_APPEND : 0);
  return opened(::open(path.c_str(), flags, static_cast<mode_t>(how.mode)));
}

Result<UniqueFd> open_for_reading(const fs::path& path, Links links) {
  const int flags = O_RDONLY | O_CLOEXEC | (links == Links::kRefuse ? O_NOFOLLOW : 0);
  return opened(::open(path.c_str(), flags));
}

Result<UniqueFd> open_for_update(const fs::path& path) {
  return opened(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
}

Result<FileInfo> file_info(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_error();
  return info_of(st);
}

std::optional<FileInfo> entry_info(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error();
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::size_t> read_some(int fd, std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errno_error();
  }
}

Result<std::size_t> read_all(int fd, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    auto n = read_some(fd, into.subspan(got));
    if (!n) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Result<std::size_t> read_at(int fd, std::span<char> into, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errno_error();
  }
}

Result<void> add_name(const fs::path& existing, const fs::path& name) {
  if (::link(existing.c_str(), name.c_str()) != 0) return errno_error();
  return {};
}

bool is_temporary_name(std::string_view name) {
  const auto mark = name.rfind(kTempMark);
  if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) return false;
  const auto tail = name.substr(mark + kTempMark.size());
  const auto dash = tail.find('-');
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
      return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
  };
  return dash != std::string_view::npos && digits(tail.substr(0, dash)) &&
         digits(tail.substr(dash + 1));
}

Result<fs::path> write_temporary_beside(const fs::path& path, std::string_view content,
                                        unsigned mode) {
  const std::function<Result<void>(int)> fill = [content](int fd) {
    return write_all(fd, content);
  };
  return temporary_beside(path, mode, fill);
}

Result<void> replace_file(const fs::path& path, std::string_view content, unsigned mode) {
  auto temp = write_temporary_beside(path, content, mode);
  if (!temp) return temp.error();
  return rename_over(*temp, path);
}

Result<void> replace_file_with_copy(const fs::path& source, const fs::path& path, unsigned mode) {
  auto from = open_for_reading(source);
  if (!from) return from.error();
  const std::function<Result<void>(int)> fill = [&from, mode](int fd) -> Result<void> {
    // Exactly `mode`, whatever the umask: a program copied must stay runnable by all.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return errno_error();
    std::vector<char> block(kCopyBlock);
    for (;;) {
      auto n = read_some(from->get(), block);
      if (!n) return n.error();
      if (*n == 0) return {};
      if (auto w = write_all(fd, std::string_view(block.data(), *n)); !w) return w;
    }
  };
  auto temp = temporary_beside(path, mode, fill);
  if (!temp) return temp.error();
  return rename_over(*temp, path);
}

}  // namespace orbinet::platform
