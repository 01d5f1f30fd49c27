// The downloads' progress, summed into Downloading events.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "download/download_file.h"
#include "install/observer.h"
#include "runtime/channel.h"

namespace orbinet {

// One Downloading event per progress message: the latest count of every role, summed, as a share
// of `total`. Ends when every sender is gone.
boost::asio::awaitable<void> aggregate_progress(ObserverHandle observer,
                                                runtime::Receiver<download::Progress> progress,
                                                std::uint64_t total);

}  // namespace orbinet
