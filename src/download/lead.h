// The first request for a file's bytes, which also tells its size and which copy the server
// holds: the lead part's range as planned, or the whole file when nothing is known. Its answer
// is read on as that part, never abandoned for a second request. Private to the download module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "download/plan.h"
#include "net/http_client.h"

namespace orbinet::download {

struct LeadRequest {
  std::optional<Range> range;  // nothing: the whole file, its size unknown
  std::string if_range;        // continuing an earlier download of this copy
};

struct Lead {
  net::Response response;
  std::uint64_t total = 0;  // the file's size as the server gives it; 0: not given
  std::string validator;    // strong ETag, else Last-Modified; empty: none
  bool whole = false;       // status 200: the whole file from its first byte
};

// Sends the request until an answer comes, three tries. Fails with "download error" for no
// answer or a failing status, and names both sizes when the server's is not `expected` (0: any).
boost::asio::awaitable<Result<Lead>> request_lead(const net::HttpClient& client,
                                                  const std::string& name, const std::string& url,
                                                  const net::Headers& extra, LeadRequest request,
                                                  std::uint64_t expected);

}  // namespace orbinet::download
