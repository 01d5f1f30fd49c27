#include "util/extract.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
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

// The full disk (or quota) the tool met, from its "errno=28 : No space left on device"; the
// number, unlike the text after it, does not change with the user's language.
std::optional<int> space_error_in(std::string_view output) {
  for (const int code : {ENOSPC, EDQUOT}) {
    const std::string mark = "errno=" + std::to_string(code);
    for (auto at = output.find(mark); at != std::string_view::npos;
         at = output.find(mark, at + 1)) {
      const auto end = at + mark.size();
      if (end == output.size() || output[end] < '0' || output[end] > '9') return code;
    }
  }
  return std::nullopt;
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

std::string SevenZipRun::status() const {
  return exit_code ? "Some(" + std::to_string(*exit_code) + ")" : "None";
}

Result<SevenZipOutcome> run_7z_extract(std::string_view archive, std::string_view destination,
                                       const std::filesystem::path& tool_dir, SevenZipExits exits) {
  // -spd: the archive's name is a name, never a wildcard that could pick up another file. The
  // destination is the working folder: in -o, "*" stands for the archive's name, and a home
  // folder may hold one.
  std::error_code ec;
  const auto source = std::filesystem::absolute(archive, ec);
  if (!ec) std::filesystem::create_directories(destination, ec);
  if (ec) {
    log().info("{}", ec.message());
    const auto why = make_error(ec);
    return make_error(why.kind, "exec 7z error", why.os_code);
  }
  const auto ran =
      platform::run_capture((tool_dir / "7z").string(), {"x", "-y", "-spd", source.string(), "-o."},
                            platform::OnQuit::kEnd, std::string(destination));
  if (!ran) {
    log().info("{}", ran.error().message);
    return make_error(ran.error().kind, "exec 7z error", ran.error().os_code);
  }
  SevenZipOutcome outcome;
  if (ran->exit_code >= 0) outcome.run.exit_code = ran->exit_code;
  outcome.run.output = ran->out + ran->err;
  const int fatal = exits == SevenZipExits::kWarningsPass ? kFirstFatalExitCode : 1;
  // A fatal exit (or death by a signal: the tree may be cut short) is never a success.
  if (!outcome.run.exit_code || *outcome.run.exit_code >= fatal) {
    const auto full = space_error_in(outcome.run.output);
    outcome.failure =
        make_error(full ? kind_of_os_error(*full) : ErrorKind::kInternal,
                   "exec 7z error, error code " + outcome.run.status(), full.value_or(0));
  }
  return outcome;
}

Result<void> extract_7z_with_progress(std::string_view archive, std::string_view destination,
                                      const std::filesystem::path& tool_dir) {
  auto ran = run_7z_extract(archive, destination, tool_dir, SevenZipExits::kWarningsPass);
  if (!ran) return ran.error();
  log().info("command exit status {}", ran->run.status());
  if (ran->failure) return *ran->failure;
  return {};
}

}  // namespace orbinet::util
