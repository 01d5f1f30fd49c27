// Running an outside program and waiting for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace orbinet::platform {

// The directory of the running executable.
Result<std::filesystem::path> executable_dir();
// The running executable itself.
Result<std::filesystem::path> executable_path();

// Every program the installer runs is named by its absolute path, never looked up on PATH, and
// starts with no descriptor of the installer's but its standard streams.

// Runs `program` with `args` (no shell), standard input from /dev/null and its output discarded,
// and waits for it. The exit code, or nothing when a signal ended it. While it runs it is one of
// the children that quitting ends.
Result<std::optional<int>> run_and_wait(const std::filesystem::path& program,
                                        const std::vector<std::string>& args);

// Starts `program` like run_and_wait, but in a session of its own and without waiting: it
// outlives the installer and is not ended by quitting.
Result<void> start_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

}  // namespace orbinet::platform

namespace orbinet::platform {

struct Captured {
  int exit_code = -1;  // -1 when a signal ended the program
  std::string out;
  std::string err;
};

// Whether quitting the installer ends a child that is still running.
enum class OnQuit {
  kEnd,   // the archive tool: nothing of it is needed once the installer is gone
  kKeep,  // the administrator prompt: the user answers it, and what it runs is let finish
};

// Like run_and_wait, but collects standard output and standard error. With OnQuit::kEnd it is
// one of the children that quitting ends while it runs. With a `working_dir` it runs there, else
// in ours.
Result<Captured> run_capture(const std::string& program, const std::vector<std::string>& args,
                             OnQuit on_quit = OnQuit::kEnd,
                             const std::filesystem::path& working_dir = {});

// What an elevated run gave, and whether its end was the prompt's refusal (the dialog dismissed,
// the password refused): then the kind is the refused-by-user one, else there is none.
struct Elevated : Captured {
  std::optional<ErrorKind> refusal;
};

// Runs `command_text` with /bin/sh as the administrator, after the system's own password
// dialog shown by `elevate`: osascript's "do shell script … with administrator privileges" on
// macOS, pkexec on Linux. Quitting does not end it.
Result<Elevated> run_elevated(const std::filesystem::path& elevate,
                              const std::string& command_text);

}  // namespace orbinet::platform
