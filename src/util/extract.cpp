#include "util/extract.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

#include "core/log.h"
#include "core/unique_fd.h"
#include "platform/process.h"

namespace orbinet::util {
namespace {

constexpr std::array<unsigned char, 4> k7zSignature = {0x37, 0x7A, 0xBC, 0xAF};
constexpr std::array<unsigned char, 4> kZipSignature = {0x50, 0x4B, 0x03, 0x04};
// 7z's own exit codes: 1 is a warning (e.g. a locked file skipped), 2 and up are failures.
constexpr int kFirstFatalExitCode = 2;

spdlog::logger& log() {
  return logger(target::kUtil);
}

}  // namespace

Result<void> extract_with_progress(std::string_view archive, std::string_view destination) {
  const UniqueFd fd(::open(std::string(archive).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_error();
  std::array<unsigned char, 4> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error();
    if (n == 0) return make_error("failed to fill whole buffer");
    got += static_cast<std::size_t>(n);
  }
  if (head != k7zSignature && head != kZipSignature) return make_error("Unknown file format.");
  // The archive stays open while the tool runs.
  return extract_7z_with_progress(archive, destination);
}

Result<void> extract_7z_with_progress(std::string_view archive, std::string_view destination) {
  const auto dir = platform::executable_dir();
  if (!dir) return make_error("failed to create `7z` binary command");
  return extract_7z_with_progress(archive, destination, *dir);
}

Result<void> extract_7z_with_progress(std::string_view archive, std::string_view destination,
                                      const std::filesystem::path& tool_dir) {
  // -spd: the archive's name is a name, never a wildcard that could pick up another file.
  const auto ran = platform::run_and_wait(
      tool_dir / "7z", {"x", "-y", "-spd", std::string(archive), "-o" + std::string(destination)});
  if (!ran) {
    log().info("{}", ran.error().message);
    return make_error("exec 7z error");
  }
  const std::string status = *ran ? "Some(" + std::to_string(**ran) + ")" : "None";
  log().info("command exit status {}", status);
  // A fatal exit (or death by a signal) is a failed extraction, never a success.
  if (!*ran || **ran >= kFirstFatalExitCode) {
    return make_error("exec 7z error, error code " + status);
  }
  return {};
}

}  // namespace orbinet::util
