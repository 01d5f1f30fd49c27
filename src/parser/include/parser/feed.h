// The release feed: what a product's update server publishes about its current release.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbinet::parser {

// Feed documents keep this name; an address ending in "/" is completed with it.
inline constexpr std::string_view kFeedFileName = "latest-mac.yml";

// The role of the component made from the feed's main file: the application archive.
inline constexpr std::string_view kInstallerRole = "installer";

// Optional, under the key `chunks` of a file or component: the index of the archive's
// content-defined chunks, which an update rebuilds the changed files from. Older installers
// ignore the key; first installs never fetch it.
struct ChunkIndexRef {
  std::string url;
  std::string sha512;  // standard base64, padded
  std::uint64_t size = 0;
  friend bool operator==(const ChunkIndexRef&, const ChunkIndexRef&) = default;
};

struct FileEntry {
  std::string url;
  std::string sha512;  // standard base64, padded
  std::uint64_t size = 0;
  std::optional<ChunkIndexRef> chunks;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Component {
  std::string role;
  std::string version;
  std::string url;
  std::string md5;  // 32 hex digits (MD5), base64 SHA-512, or empty (not checked)
  std::uint64_t size = 0;
  std::optional<ChunkIndexRef> chunks;
  friend bool operator==(const Component&, const Component&) = default;
};

struct Config {
  std::string version;
  std::vector<FileEntry> files;
  std::vector<Component> componments;
  // Optional: the application id of the product the feed is for, and the time after which it
  // may no longer be used (ISO 8601 UTC). Older installers ignore both.
  std::string app_id;
  std::string expires;
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace orbinet::parser
