// Runs a shell command for a test and collects its exit status and output.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "util/privileged.h"

namespace orbinet::testing {

struct CommandResult {
  int status = -1;
  std::string out;  // standard output (add " 2>&1" to the command for standard error too)
};

// A command still running after `limit_seconds` is ended (status 124, or 137 once killed), so a
// hanging program fails its test by name, with what it printed, inside ctest's time limit.
inline CommandResult run_command(const std::string& command, int limit_seconds = 90) {
  const std::string bounded = "exec timeout --kill-after=5 " + std::to_string(limit_seconds) +
                              " /bin/sh -c " + util::shell_quote(command);
  CommandResult r;
  std::FILE* p = ::popen(bounded.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  while (const auto n = std::fread(buf.data(), 1, buf.size(), p))
    r.out.append(buf.data(), n);
  const int raw = ::pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

}  // namespace orbinet::testing
