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
#include "parser/signature.h"

namespace orbinet {

// Component downloads wait up to this long to connect and for each next piece of data.
inline constexpr std::chrono::seconds kComponentTimeout{90};

// Never fails: a component that could not be downloaded and verified has no `path`. The file
// lies in its own folder `cache_dir`/<role>. `timeout` and `speed_floor` are parameters so
// tests need not wait 90 s.
boost::asio::awaitable<LocalComponent> download_componment(
    parser::Component component, std::filesystem::path cache_dir, std::string alternate_feed_url,
    parser::FeedKey alternate_feed_key, runtime::Sender<download::Progress> progress,
    std::chrono::milliseconds timeout = kComponentTimeout,
    net::SpeedFloor speed_floor = kSpeedFloor);

// Where a component is downloaded from: its address with its version as a cache-busting query.
std::string download_address(const parser::Component& component);

// The file's digest in the feed's convention for `expected` (32 characters: MD5 in hex; anything
// else: SHA-512 in base64), computed on the blocking pool. A file that cannot be read has the
// empty digest, which matches nothing expected.
boost::asio::awaitable<std::string> feed_digest(std::string path, std::string expected);

// Bytes every download of an install will bring in: each component once, installer included.
std::uint64_t calc_totol_download_size(const parser::Config& config);

}  // namespace orbinet
