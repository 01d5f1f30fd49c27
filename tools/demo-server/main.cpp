// orbinet-demo-server ROOT [--port N] [--rate BYTES_PER_SECOND]: serves a demo release to the
// installer on the loopback interface, with the byte ranges the installer's parallel downloads
// ask for, and stands in for the product's configuration, report and tracking servers.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>

#include "request_rules.h"
#include "server.h"

namespace {

// The whole text must be digits: from_chars takes no sign or leading space for an unsigned value,
// and stopping before the end, as in "80x", is refused. 0 is let through and makes the system pick
// a free port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || text.empty() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

int usage() {
  std::cerr << "usage: orbinet-demo-server ROOT [--port N] [--rate BYTES_PER_SECOND[k|m|g]]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> root;
  orbinet::demo::ServeOptions options;
  // Both "--port 80" and "--port=80" only fill port_text, so the two spellings share one check
  // below. A repeated option replaces the earlier value.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::string_view> port_text;
    std::optional<std::string_view> rate_text;
    if (arg == "--port" || arg == "--rate") {
      if (i + 1 == argc) return usage();
      (arg == "--port" ? port_text : rate_text) = argv[++i];
    } else if (arg.starts_with("--port=")) {
      port_text = arg.substr(7);
    } else if (arg.starts_with("--rate=")) {
      rate_text = arg.substr(7);
    } else if (arg.starts_with("-") || root) {
      // A second directory ends up here as well, because root is already set.
      return usage();
    } else {
      root = arg;
    }
    if (port_text) {
      const auto parsed = parse_port(*port_text);
      if (!parsed) return usage();
      options.port = *parsed;
    }
    if (rate_text) {
      const auto parsed = orbinet::demo::parse_rate(*rate_text);
      if (!parsed) return usage();
      options.rate = *parsed;
    }
  }
  if (!root) return usage();
  std::error_code ec;
  // The server later compares resolved file paths with this root as a text prefix, so the root has
  // to be absolute and free of symlinks itself.
  auto canonical = std::filesystem::canonical(*root, ec);
  if (ec || !std::filesystem::is_directory(canonical, ec)) {
    std::cerr << "orbinet-demo-server: " << root->string() << ": not a directory\n";
    return 2;
  }
  options.root = canonical;
  return orbinet::demo::serve(options);
}
