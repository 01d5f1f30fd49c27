#include "platform/own_executable.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbinet::platform {
namespace {

// The path, or the refusal of a room too small for it with its NUL; never a cut path.
TEST(OwnExecutable, NamesTheRunningFileOrRefusesARoomTooSmall) {
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  struct Case {
    std::size_t size;
    int error;
  };
  const std::vector<Case> cases = {
      {.size = 0, .error = ENAMETOOLONG},
      {.size = 1, .error = ENAMETOOLONG},
      {.size = exe.size(), .error = ENAMETOOLONG},
      {.size = exe.size() + 1, .error = 0},
      {.size = PATH_MAX, .error = 0},
  };
  for (const auto& c : cases) {
    std::vector<char> room(c.size + 1, 'x');
    EXPECT_EQ(own_executable(room.data(), c.size), c.error) << c.size;
    if (c.error == 0) {
      EXPECT_EQ(std::string(room.data()), exe) << c.size;
    } else {
      EXPECT_EQ(room.back(), 'x') << c.size;  // nothing written past the room
    }
  }
}

}  // namespace
}  // namespace orbinet::platform
