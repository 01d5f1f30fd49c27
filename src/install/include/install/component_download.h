// Downloading one feed component with verification, retries and the backup feed's digest.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "download/download_file.h"
#include "install/local_component.h"
#include "net/client_factory.h"
#include "parser/feed.h"
#include "parser/trust.h"

namespace orbinet::install {

// Component downloads wait up to this long to connect and for each next piece of data.
inline constexpr std::chrono::seconds kComponentTimeout{90};

// What a component's download may take; settings, so that tests need not wait 90 s.
struct ComponentLimits {
  std::chrono::milliseconds timeout = kComponentTimeout;
  net::SpeedFloor speed_floor = kSpeedFloor;
  // The most a component of unknown size may hold (the free space bounds it as well).
  std::uint64_t unknown_size = download::kUnknownSizeLimit;
};

// Never fails: a component that could not be downloaded and verified has no `path`. The file
// lies in its own folder `cache_dir`/<role>.
boost::asio::awaitable<LocalComponent> download_componment(
    parser::Component component, std::filesystem::path cache_dir, std::string alternate_feed_url,
    parser::FeedTrust trust, runtime::Sender<download::Progress> progress,
    ComponentLimits limits = {});

// Where a component is downloaded from: its address with its version as a cache-busting query,
// or, when the publisher's address has a query of its own (a signed one), exactly as written.
std::string download_address(const parser::Component& component);

// The file's digest in the feed's convention for `expected` (32 characters: MD5 in hex; anything
// else: SHA-512 in base64), computed on the blocking pool. A file that cannot be read has the
// empty digest, which matches nothing expected.
boost::asio::awaitable<std::string> feed_digest(std::string path, std::string expected);

// Bytes every download of an install will bring in: each component once, installer included.
std::uint64_t calc_totol_download_size(const parser::Config& config);

}  // namespace orbinet::install
