/*
 * Makes two claims on one folder and name inside a single process, and checks that the first one
 * wins while the second passes its arguments and working folder to the first one's hook. A promise
 * carries what the hook hears back to the test body. A helper can plant a leftover socket file
 * before the first claim, and the last test covers a folder whose path leaves no room for a socket
 * address.
 */
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "platform/single_instance.h"
#include "support/scoped.h"

namespace orbinet::platform {
namespace {

using Heard = std::pair<std::vector<std::string>, std::string>;

// A socket file as a killed installer leaves it: bound, then closed, never removed.
void leave_dead_socket(const std::filesystem::path& path) {
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(fd);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof addr.sun_path);
  // The address starts zeroed and the path is shorter than sun_path, so the byte after the copy is
  // already the NUL.
  std::memcpy(addr.sun_path, path.c_str(), path.string().size());
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
}

// The first claim serves; a later one hands its arguments and working folder to it, whatever a
// dead installer left in the folder and however long the name.
TEST(SingleInstanceFile, ALaterLaunchIsHandedToTheFirst) {
  struct Case {
    const char* what;
    std::string name;
    bool dead_socket_left;
  };
  const std::string id = std::string(32, 'a') + ".com.example.installer";
  // The plain id has 54 characters. The long name has 254, which still fits the 255 bytes of a
  // Linux file name but not the 108 bytes of sun_path.
  const std::vector<Case> cases = {
      {.what = "an empty folder", .name = id, .dead_socket_left = false},
      {.what = "a dead installer's socket", .name = id, .dead_socket_left = true},
      {.what = "a name longer than an address holds",
       .name = id + std::string(200, 'x'),
       .dead_socket_left = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir folder;
    if (c.dead_socket_left) leave_dead_socket(folder / c.name);
    // A promise cannot be copied, so the hook holds it through a shared pointer. A second call of
    // the hook would throw from set_value.
    auto heard = std::make_shared<std::promise<Heard>>();
    auto hook = [heard](const std::vector<std::string>& args, const std::string& cwd) {
      heard->set_value({args, cwd});
    };
    const auto first = claim_single_instance_file(folder.path(), c.name, {}, hook);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(*first);
    // The socket's path fits an address with its NUL.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.is_socket()) {
        EXPECT_LT(entry.path().string().size(), sizeof(sockaddr_un{}.sun_path));
      }
    }

    const auto later = claim_single_instance_file(folder.path(), c.name, {"--debug", "a b"},
                                                  [](const auto&, const auto&) {});
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_FALSE(*later);
    auto told = heard->get_future();
    // The hook is not assumed to have run by the time the second claim returns, hence the wait.
    ASSERT_EQ(told.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [args, cwd] = told.get();
    EXPECT_EQ(args, (std::vector<std::string>{"--debug", "a b"}));
    EXPECT_EQ(cwd, std::filesystem::current_path().string());
  }
}

TEST(SingleInstanceFile, AFolderTooDeepForAnAddressIsRefused) {
  const testing::TempDir home;
  // The folder's name alone takes 100 of the 108 bytes, before the home path, the separators and
  // the 32-character name.
  const auto claimed =
      claim_single_instance_file(home / std::string(100, 'd'), std::string(32, 'a'), {}, nullptr);
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().message.find("too deep for the single-instance socket"),
            std::string::npos)
      << claimed.error().message;
}

}  // namespace
}  // namespace orbinet::platform
