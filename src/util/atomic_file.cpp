/*
 * Writes files so that the final name never shows half-written content. Both writers have
 * write_beside prepare a complete, flushed temporary, and differ in the last step: a rename
 * replaces what is there, a link refuses to. The temporary's name is built in write_beside and
 * recognised in is_temporary_name, so the two must change together.
 */
#include "util/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/unique_fd.h"

namespace orbinet::util {
namespace {

constexpr std::string_view kTempMark = ".tmp-";

// Whether `name` is one write_beside makes: ".<name>.tmp-<pid>-<n>".
bool is_temporary_name(std::string_view name) {
  const auto mark = name.rfind(kTempMark);
  // A mark below 2 leaves no name between the dot and the mark: ".a.tmp-12-0" has it at 2 and
  // passes, ".tmp-12-0" has it at 0 and fails.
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

// A new file beside `path`, holding `content`, flushed; removed again on failure.
Result<std::filesystem::path> write_beside(const std::filesystem::path& path,
                                           std::string_view content, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  // The same directory keeps the later rename or link within one file system. The pid separates
  // processes and the counter separates calls within one: "a.txt" in process 12 first becomes
  // ".a.txt.tmp-12-0".
  const auto temp =
      path.parent_path() / ("." + path.filename().string() + std::string(kTempMark) +
                            std::to_string(::getpid()) + "-" + std::to_string(counter++));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return errno_error();
  // Callers build the error from errno before this runs, so the removal cannot overwrite the
  // cause.
  const auto fail = [&temp](Error e) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return e;
  };
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_error());
    // A write may take only part of the content; the rest goes in the next round.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushed before the caller gives the file its final name, so that name does not come to stand
  // for data still unwritten.
  if (::fdatasync(fd.get()) != 0) return fail(errno_error());
  return temp;
}

}  // namespace

void remove_abandoned_temporaries(const std::filesystem::path& dir) {
  std::error_code ec;
  // When the directory cannot be opened, the iterator equals the end and the loop does nothing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code ignored;
    if (is_temporary_name(entry.path().filename().string()) &&
        entry.symlink_status(ignored).type() == std::filesystem::file_type::regular) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  auto temp = write_beside(path, content, 0666);
  if (!temp) return temp.error();
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    const Error e = errno_error();
    std::error_code ignored;
    std::filesystem::remove(*temp, ignored);
    return e;
  }
  return {};
}

Result<void> create_private_file(const std::filesystem::path& path, std::string_view content) {
  // Made with its final mode, never widened later; linked in, which unlike a rename refuses a
  // name that exists.
  auto temp = write_beside(path, content, 0600);
  if (!temp) return temp.error();
  // errno is saved before the removal can change it. The temporary goes in either case: after a
  // successful link, `path` is a second name for the same file and keeps the content.
  const int failure = ::link(temp->c_str(), path.c_str()) == 0 ? 0 : errno;
  std::error_code ignored;
  std::filesystem::remove(*temp, ignored);
  if (failure == EEXIST) return make_error("it exists");
  if (failure != 0) return errno_error(failure);
  return {};
}

}  // namespace orbinet::util
