// Unpacking an archive with the 7z tool that ships beside the installer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orbinet::util {

// What a 7z exit code means to its caller.
enum class SevenZipExits {
  kWarningsPass,  // 1 (a warning, e.g. a locked file skipped) still counts as success
  kStrict,        // anything but 0 is a failure
};

// One run of "7z x -y -spd <archive> -o." in the folder `destination`, with the tool in
// `tool_dir`.
struct SevenZipRun {
  std::optional<int> exit_code;  // nothing when a signal ended it
  std::string output;            // standard output and error, as the tool wrote them
  // "Some(N)" or "None", as the log and the failure texts write the status.
  [[nodiscard]] std::string status() const;
};
// Runs the tool; an error only when it could not be run at all ("exec 7z error", the reason
// logged). A run that failed by `exits` is returned as the failure "exec 7z error, error code
// <status>", with the run itself for the caller's log; of the disk-full kind when the tool says
// it ran out of space.
struct SevenZipOutcome {
  SevenZipRun run;
  std::optional<Error> failure;
};
Result<SevenZipOutcome> run_7z_extract(std::string_view archive, std::string_view destination,
                                       const std::filesystem::path& tool_dir, SevenZipExits exits);

// Recognises a 7z or zip archive by its first four bytes and unpacks it into `destination`.
Result<void> extract_with_progress(std::string_view archive, std::string_view destination);

// Runs "7z x -y <archive>" into `destination` with the tool beside the running executable (or in
// `tool_dir`). Exit code 1 (warnings) still counts as success; 2 and above is a failure.
Result<void> extract_7z_with_progress(std::string_view archive, std::string_view destination);
Result<void> extract_7z_with_progress(std::string_view archive, std::string_view destination,
                                      const std::filesystem::path& tool_dir);

}  // namespace orbinet::util
