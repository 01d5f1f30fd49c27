#include "util/extract.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "core/log.h"
#include "platform/file_io.h"
#include "platform/process.h"

namespace orbinet::util {
namespace {

constexpr std::string_view k7zSignature = "7z\xBC\xAF";
constexpr std::string_view kZipSignature = "PK\x03\x04";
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
  const auto fd = platform::open_for_reading(std::filesystem::path(archive));
  if (!fd) return fd.error();
  std::array<char, 4> head{};
  const auto got = platform::read_all(fd->get(), head);
  if (!got) return got.error();
  if (*got < head.size()) return make_error("failed to fill whole buffer");
  if (const std::string_view magic(head.data(), head.size());
      magic != k7zSignature && magic != kZipSignature)
    return make_error("Unknown file format.");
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
