// The downloads' progress, summed into Downloading events.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "download/download_file.h"
#include "install/observer.h"
#include "runtime/channel.h"

namespace orbinet::install {

// One Downloading event per progress message: the latest count of every role, summed, as a share
// of `total`. Ends when every sender is gone.
boost::asio::awaitable<void> aggregate_progress(ObserverHandle observer,
                                                runtime::Receiver<download::Progress> progress,
                                                std::uint64_t total);

// The progress an Installing event carries before a component: the share of the components'
// bytes before it, from 0 to 90 (the application's event follows). Of components of no size at
// all it is NaN, which the page receives as no percentage (null).
double installing_progress(std::uint64_t done, std::uint64_t total);

}  // namespace orbinet::install
