// The demo update server's network side: a loopback-only HTTP/1.1 file server.
#pragma once

#include <cstdint>
#include <filesystem>

namespace orbinet::demo {

// Serves the files below `root` (an existing directory) on 127.0.0.1:`port` (0 picks a free port)
// until SIGINT or SIGTERM. Prints the base address as one line on stdout once listening; logs to
// stderr. Returns the process exit code.
int serve(const std::filesystem::path& root, std::uint16_t port);

}  // namespace orbinet::demo
