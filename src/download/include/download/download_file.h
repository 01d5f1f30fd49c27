// Downloading one file in up to four parallel, resumable byte ranges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "net/http_client.h"
#include "runtime/channel.h"

namespace orbinet::download {

namespace asio = boost::asio;

// How the error of a download that failed on this machine begins: the file could not be
// created or written (a full disk, say), and the operating system's reason follows.
inline constexpr std::string_view kCannotWrite = "cannot write ";

// (display name, bytes this download has written so far)
using Progress = std::pair<std::string, std::uint64_t>;

// Downloads `url` into `dir` under get_file_name(url) and returns the file's full path.
// One progress message goes out per piece written. Fails with "download error" when the size
// probe fails, or when the file is not complete after every part has used its attempts.
// With an `expected_size` (0: unknown) nothing beyond it is ever written: a server that
// announces another length, or sends more, fails the download.
asio::awaitable<Result<std::string>> download_file(std::string name, std::string url,
                                                   net::HttpClient client,
                                                   std::filesystem::path dir, net::Headers extra,
                                                   runtime::Sender<Progress> progress,
                                                   std::uint64_t expected_size = 0);

}  // namespace orbinet::download
