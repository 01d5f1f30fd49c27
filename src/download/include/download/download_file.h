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
#include "util/digest.h"

namespace orbinet::download {

namespace asio = boost::asio;

// How the error of a download that failed on this machine begins: the file could not be
// created or written (a full disk, say), and the operating system's reason follows.
inline constexpr std::string_view kCannotWrite = "cannot write ";

// How far one file has come. `reused` of its `bytes` were there before this download began (a
// file continued, or one the cache already held): they came from no network, and a speed
// counts them apart.
struct Progress {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t reused = 0;
};

// A file of unknown size holds at most this much (and never more than the disk has free).
inline constexpr std::uint64_t kUnknownSizeLimit = std::uint64_t{8} << 30U;  // 8 GiB

struct FileOptions {
  // The feed's size; 0: unknown. Nothing beyond it is ever written.
  std::uint64_t expected_size = 0;
  // A digest will judge the file: it may then be continued even when the server gives no
  // validator to tell its copies apart.
  bool verified = false;
  std::uint64_t unknown_size_limit = kUnknownSizeLimit;
  // The digest to take of the file while it arrives.
  util::DigestKind digest = util::DigestKind::kNone;
};

struct DownloadedFile {
  std::string path;
  // In the feed's form (MD5 hex, SHA-512 base64) of FileOptions::digest; empty for none.
  std::string digest;
};

// Downloads `url` into `dir` under get_file_name(url) and returns the file's full path, with its
// digest when one was asked for. The first request is for the first bytes needed (the first
// part, or the whole file when no size is known) and learns the server's size on the way; its
// answer is read on, never abandoned. One progress message goes out per piece written. Fails
// with "download error" when that first request gets no good answer, or when the file is not
// complete after every part has used its attempts: with a known size every byte must be there,
// without one the body must have ended normally. With an expected size nothing beyond it is ever
// written: a server that announces another length, or sends more, fails the download. A server
// that ignores ranges gets one stream for the file.
asio::awaitable<Result<DownloadedFile>> download_file(std::string name, std::string url,
                                                      net::HttpClient client,
                                                      std::filesystem::path dir, net::Headers extra,
                                                      runtime::Sender<Progress> progress,
                                                      FileOptions options = {});

}  // namespace orbinet::download
