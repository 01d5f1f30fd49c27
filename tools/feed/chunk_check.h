// The chunk index a feed entry names, and one chunk of its pack, fetched as an update fetches
// them: the index whole, the chunk by its range.
#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "check_feed.h"
#include "file_check.h"

namespace orbinet::feed {

// The "index" line and, when the index is good, the "pack" line of the target's `chunks` key;
// every request ends by `deadline`.
boost::asio::awaitable<std::vector<CheckLine>> check_chunks(const Target& target,
                                                            const CheckOptions& options,
                                                            Clock::time_point deadline);

}  // namespace orbinet::feed
