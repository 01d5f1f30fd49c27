// The demo update server's network side: a loopback-only HTTP/1.1 file server.
#pragma once

#include <cstdint>
#include <filesystem>

namespace orbinet::demo {

struct ServeOptions {
  std::filesystem::path root;  // an existing directory, canonical
  std::uint16_t port = 0;      // 0 picks a free port
  std::uint64_t rate = 0;      // bytes per second for each file response, 0 for no cap
};

// Serves the files below the root on 127.0.0.1 until SIGINT or SIGTERM, and answers what an
// installer asks of its other servers: the configuration server's fallback feed (the same
// release), the report configuration and the report upload (stored in reports/ below the root),
// and the tracking pages. Prints the base address as the first line on stdout once listening,
// then one line per tracking state, report configuration, fallback feed and stored report; logs
// every request to stderr. Returns the process exit code.
int serve(const ServeOptions& options);

}  // namespace orbinet::demo
