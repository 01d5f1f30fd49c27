// Checking a published release the way the installer will meet it: the feed fetched and parsed
// as the installer does, then every file it lists downloaded and held against the feed.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "parser/signature.h"

namespace orbinet::feed {

struct CheckOptions {
  std::string feed_url;
  std::string app_name;  // the application archive must hold "<app_name>.app" at its top
  std::string app_id;    // the product the feed must name
  // Limit for connecting and for each next piece of an answer.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Limit for all requests of one file together (and for the feed's).
  std::chrono::milliseconds deadline = std::chrono::minutes(30);
  std::filesystem::path tool_dir;  // where the 7z that lists archives lies
  parser::FeedKeys key;            // the feed must be signed by one; none: not checked
  // Where the keys come from ("the product's built-in keys", "--public-key"), or why there are
  // none; the signature line says it.
  std::string key_source;
};

// One check of one file ("reachable", "size", "ranges", "digest", "bundle", "layout", and for
// an entry with chunks "index" and "pack"), or of the feed
// ("read", "signature", "product", "expiry", "digests").
struct CheckLine {
  std::string name;  // the component's role, "app" for the application archive, "feed"
  std::string file;  // the file's name as its address ends
  std::string check;
  bool ok = false;
  std::string detail;
  bool warning = false;  // passed, but needs the publisher's attention soon
};

// The widths of the name, file and check columns that line up every line of one release.
using Columns = std::array<std::size_t, 3>;

// Called with each file's lines (the feed's first) in the feed's order, as soon as they are
// known, and the columns that fit the whole release.
using LineSink = std::function<void(const std::vector<CheckLine>& lines, const Columns& columns)>;

// Every check of the release at `options.feed_url`; a feed that cannot be read gives one failing
// line. A check that cannot run because an earlier one failed is left out.
boost::asio::awaitable<std::vector<CheckLine>> check_release(CheckOptions options, LineSink sink);

// "ok    app  Demo.7z  size       1234 bytes", each text made printable.
std::string format_line(const CheckLine& line, const Columns& columns);
// One JSON document with the feed's address, the verdict and every check.
std::string format_json(const std::string& feed_url, const std::vector<CheckLine>& lines);

}  // namespace orbinet::feed
