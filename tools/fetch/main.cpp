// orbinet-fetch URL DIR [md5|sha512]: downloads one file the way the installer does (the first
// request read on as a part, up to four parallel ranges, resumption, the digest taken as the
// bytes arrive) and prints the file's path, then its digest when one was asked for. Shows
// progress on a terminal.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "download/download_file.h"
#include "net/client_factory.h"
#include "runtime/runtime.h"
#include "runtime/spawn.h"

namespace {

namespace asio = boost::asio;
using orbinet::download::Progress;

std::string mib(double bytes) {
  return fmt::format("{:.1f} MiB", bytes / 1048576.0);
}

// Runs the download as its own task and reads its progress here until the channel ends, then joins
// the task for the result. The strings are taken by value so that the coroutine owns them while it
// is suspended.
asio::awaitable<orbinet::Result<orbinet::download::DownloadedFile>> fetch(
    std::string url, std::string dir, orbinet::util::DigestKind digest) {
  auto client = orbinet::create_http_client(std::nullopt);
  if (!client) co_return client.error();
  auto [tx, rx] = orbinet::runtime::make_channel<Progress>();
  // The sender moves into the task, so none is left here to keep the channel open after the
  // download ends.
  auto task = orbinet::runtime::spawn(
      co_await asio::this_coro::executor,
      orbinet::download::download_file("fetch", std::move(url), *client, dir, {}, std::move(tx),
                                       {.digest = digest}));
  const bool tty = ::isatty(STDERR_FILENO) == 1;
  const auto start = std::chrono::steady_clock::now();
  auto shown = start;
  std::uint64_t bytes = 0;
  // Progress is received even without a terminal; only the display depends on one.
  while (auto p = co_await rx.recv()) {
    bytes = p->bytes;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most about ten times a second. As shown begins at start, the first redraw comes
    // after 100 ms, so the division by seconds below never meets zero.
    if (tty && now - shown > std::chrono::milliseconds(100)) {
      shown = now;
      const double seconds = std::chrono::duration<double>(now - start).count();
      std::cerr << fmt::format("\r{}  {}/s   ", mib(static_cast<double>(bytes)),
                               mib(static_cast<double>(bytes) / seconds))
                << std::flush;
    }
  }
  if (tty) std::cerr << fmt::format("\r{}  done\n", mib(static_cast<double>(bytes)));
  // Success or failure is learned from the join, not from the progress channel.
  auto joined = co_await task.join();
  if (!joined) co_return joined.error();
  co_return std::move(*joined);
}

}  // namespace

int main(int argc, char** argv) {
  using orbinet::util::DigestKind;
  // argv[3] is read only when it was given; an empty third argument is refused below like any
  // unknown kind.
  const std::string kind = argc == 4 ? argv[3] : "";
  if ((argc != 3 && argc != 4) || (argc == 4 && kind != "md5" && kind != "sha512")) {
    std::cerr << "usage: orbinet-fetch URL DIR [md5|sha512]\n";
    return 2;
  }
  const auto digest = kind == "md5"      ? DigestKind::kMd5
                      : kind == "sha512" ? DigestKind::kSha512
                                         : DigestKind::kNone;
  orbinet::runtime::Runtime rt;
  const auto file = orbinet::runtime::block_on(rt, fetch(argv[1], argv[2], digest));
  if (!file) {
    std::cerr << "orbinet-fetch: " << file.error().message << '\n';
    return 1;
  }
  // Results go to standard output, progress and errors to standard error, so a script can capture
  // the path and digest alone.
  std::cout << file->path << '\n';
  if (digest != DigestKind::kNone) std::cout << file->digest << '\n';
  return 0;
}
