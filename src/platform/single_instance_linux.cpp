#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/unique_fd.h"
#include "platform/single_instance.h"

namespace orbinet::platform {
namespace {

// An abstract socket: nothing on disk to clean up, released when the process ends.
sockaddr_un address_of(std::string_view id, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = single_instance_name(id);
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 2);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

// Abstract names are open to every user of the machine: only a process of our own user may
// be talked to, either way.
bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
         peer.uid == ::getuid();
}

// Neither side waits for ever on the other.
void limit_waits(int fd) {
  const timeval limit{.tv_sec = 2, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void serve(UniqueFd listener, const OtherLaunch& hook) {
  for (;;) {
    const UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!same_user(peer.get())) continue;
    limit_waits(peer.get());
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(peer.get(), buf, sizeof buf)) > 0 && text.size() < (1U << 20);) {
      text.append(buf, static_cast<std::size_t>(n));
    }
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("args") || !message["args"].is_array() ||
        !message.contains("cwd") || !message["cwd"].is_string()) {
      continue;
    }
    std::vector<std::string> args;
    for (const auto& a : message["args"]) {
      if (a.is_string()) args.push_back(a.get<std::string>());
    }
    hook(args, message["cwd"].get<std::string>());
  }
}

}  // namespace

std::string single_instance_name(std::string_view id) {
  // The user first: a long id loses its tail to the name's limit, never the user.
  return std::to_string(::getuid()) + ".single-instance." + std::string(id);
}

Result<bool> claim_single_instance(std::string_view id, const std::vector<std::string>& args,
                                   OtherLaunch hook) {
  socklen_t length = 0;
  const sockaddr_un addr = address_of(id, length);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return errno_error();
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
    if (::listen(listener.get(), 8) != 0) return errno_error();
    std::thread(serve, std::move(listener), std::move(hook)).detach();
    return true;
  }
  if (errno != EADDRINUSE) return errno_error();

  const UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client) return errno_error();
  limit_waits(client.get());
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    return errno_error();
  }
  // Held by someone else: say nothing to it, and run on our own rather than be blocked.
  if (!same_user(client.get())) {
    return make_error("the single-instance name is held by another user's process");
  }
  std::error_code ec;
  const auto message =
      nlohmann::json{{"args", args}, {"cwd", std::filesystem::current_path(ec).string()}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string_view rest = message;
  while (!rest.empty()) {
    const ssize_t n = ::write(client.get(), rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return false;
}

}  // namespace orbinet::platform
