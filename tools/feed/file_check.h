// One file of a release checked as the installer fetches it: whole, then a range of it, its
// digest, and what it unpacks to.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "check_feed.h"
#include "core/error.h"
#include "net/http_client.h"
#include "parser/feed.h"

namespace orbinet::feed {

using Clock = std::chrono::steady_clock;

struct Target {
  parser::Component component;
  std::string name;
  std::string file;
  bool application = false;
};

// A client with the installer's user agent, proxy and speed floor, and whatever is left of
// the file's deadline as its total limit.
Result<net::HttpClient> client_until(const CheckOptions& options, Clock::time_point deadline);

// The file's check lines, in order; `download` is where it is kept meanwhile, removed at the end.
boost::asio::awaitable<std::vector<CheckLine>> check_file(Target target, CheckOptions options,
                                                          std::filesystem::path download);

}  // namespace orbinet::feed
