#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "single_instance_socket.h"

namespace orbinet::platform {
namespace {

// macOS has no accept4; there every child starts with POSIX_SPAWN_CLOEXEC_DEFAULT, so the
// moment before fcntl gives nothing away.
UniqueFd accept_cloexec(int listener) {
#ifdef __APPLE__
  UniqueFd peer(::accept(listener, nullptr, nullptr));
  if (peer && ::fcntl(peer.get(), F_SETFD, FD_CLOEXEC) != 0) peer.reset();
  return peer;
#else
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
#endif
}

void serve(UniqueFd listener, const OtherLaunch& hook, UniqueFd /*held*/) {
  for (;;) {
    const UniqueFd peer = accept_cloexec(listener.get());
    if (!peer) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!peer_is_same_user(peer.get())) continue;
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

void limit_waits(int fd) {
  const timeval limit{.tv_sec = 2, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void serve_launches(UniqueFd listener, OtherLaunch hook, UniqueFd held) {
  std::thread(serve, std::move(listener), std::move(hook), std::move(held)).detach();
}

Result<bool> hand_over(int client, const std::vector<std::string>& args) {
  // Held by someone else: say nothing to it, and run on our own rather than be blocked.
  if (!peer_is_same_user(client)) {
    return make_error("the single-instance name is held by another user's process");
  }
  std::error_code ec;
  const auto message =
      nlohmann::json{{"args", args}, {"cwd", std::filesystem::current_path(ec).string()}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string_view rest = message;
  // A first installer that stops reading must not end this one with SIGPIPE (macOS: the socket's
  // SO_NOSIGPIPE).
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_NOSIGNAL;
#else
  constexpr int kFlags = 0;
#endif
  while (!rest.empty()) {
    const ssize_t n = ::send(client, rest.data(), rest.size(), kFlags);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return false;
}

}  // namespace orbinet::platform
