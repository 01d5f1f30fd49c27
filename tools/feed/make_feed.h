// Writing a release feed from the files of a release: sizes and digests computed here, in the
// form the installer reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "parser/feed.h"

namespace orbinet::feed {

struct ComponentFile {
  std::string role;
  std::filesystem::path file;
  std::optional<std::string> version;  // the release's version when not given
};

struct MakeRequest {
  std::string version;
  std::filesystem::path installer;
  std::vector<ComponentFile> components;
  std::string base_url;  // prefixed to each file's escaped name; empty: relative to the feed
  bool md5 = false;      // components get hexadecimal MD5 instead of base64 SHA-512
  std::string app_id;    // the product the feed is for
  std::string expires;   // when installers stop taking it (feed_time_text); empty: never
  std::filesystem::path tool_dir;  // where the 7z that lists the component archives lies
  bool chunks = false;  // each archive's chunk pack and index written beside it (make_chunks.h)
};

// "ROLE=FILE[@VERSION]" as given on the command line.
Result<ComponentFile> parse_component(const std::string& text);

// The feed of the request, its chunk keys not yet given, or the first thing wrong with the
// request (nothing is written).
Result<parser::Config> make_config(const MakeRequest& request);

// Where the feed says `file` lies: its escaped name after `base_url`, or beside the feed.
std::string feed_address(const std::string& base_url, const std::filesystem::path& file);

}  // namespace orbinet::feed
