// Sends the process log to a file (a temporary one unless given) for the life of a test, and
// reads it back without the timestamps.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/scoped.h"

namespace orbinet::testing {

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug)
      : LogCapture(std::filesystem::path(), level) {}
  explicit LogCapture(std::filesystem::path file,
                      spdlog::level::level_enum level = spdlog::level::debug)
      : file_(file.empty() ? dir_ / "test.log" : std::move(file)) {
    if (!configure_logging({.level = level, .file = file_, .to_stdout = false})) std::abort();
  }
  ~LogCapture() { shutdown_logging(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

  // Each line as "[target][LEVEL] message"; the date and time are dropped, and the further lines
  // of a record that spans several stay whole.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(file_));
    for (std::string line; std::getline(in, line);)
      out.push_back(line.starts_with("[20") ? line.substr(22) : line);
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
  std::filesystem::path file_;
};

}  // namespace orbinet::testing
