// Running the feed tool from a test, and reading the lines `check` prints.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/command.h"

namespace orbinet::testing {

inline CommandResult run_feed_tool(const std::string& args, const std::string& env = "") {
  return run_command(env + std::string(ORBINET_FEED_TOOL) + " " + args + " 2>&1");
}

// The lines of `text` that start with `start`.
inline std::vector<std::string> lines_of(const std::string& text, const std::string& start) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto end = text.find('\n', begin);
    std::string line = text.substr(begin, end - begin);
    if (line.starts_with(start)) out.push_back(std::move(line));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return out;
}

inline bool has_all(const std::string& line, const std::vector<std::string>& parts) {
  return std::all_of(parts.begin(), parts.end(),
                     [&](const std::string& p) { return line.find(p) != std::string::npos; });
}

}  // namespace orbinet::testing
