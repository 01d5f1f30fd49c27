#include "platform/single_instance.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/unique_fd.h"

namespace orbinet::platform {
namespace {

// A first installer that takes the connection and closes it unread: the later launch's
// hand-over meets a closed socket, which must be a failed write, not a SIGPIPE that ends it.
TEST(SingleInstance, AFirstInstallerThatStopsReadingDoesNotEndTheLaterOne) {
  const std::string id = "orbinet-test-" + std::to_string(::getpid()) + ".closes-unread";
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_TRUE(listener);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = single_instance_name(id);
  ASSERT_LT(name.size() + 1, sizeof addr.sun_path);
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), length), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  std::thread first([&] { const UniqueFd taken(::accept(listener.get(), nullptr, nullptr)); });

  // More than a socket's buffers hold: the writes outlast the first installer's close.
  const std::vector<std::string> args{std::string(std::size_t{8} << 20, 'a')};
  const auto claimed = claim_single_instance(id, args, [](const auto&, const auto&) {});
  first.join();

  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_FALSE(*claimed);
}

}  // namespace
}  // namespace orbinet::platform
