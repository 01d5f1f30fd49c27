// Sends the process log to a temporary file for the life of a test, and reads it back without
// the timestamps.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/scoped.h"

namespace orbinet::testing {

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug) {
    if (!configure_logging({.level = level, .file = dir_ / "test.log", .to_stdout = false})) {
      std::abort();
    }
  }
  ~LogCapture() { shutdown_logging(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each line as "[target][LEVEL] message"; the date and time are dropped.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir_ / "test.log"));
    for (std::string line; std::getline(in, line);)
      out.push_back(line.substr(22));
    return out;
  }
  // The lines whose text contains `part`.
  [[nodiscard]] std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  TempDir dir_;
};

}  // namespace orbinet::testing
