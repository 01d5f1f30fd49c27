// Every component of a feed downloaded at once, with the progress summed for the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "install/chunk_road.h"
#include "install/component_download.h"
#include "install/file_record.h"
#include "install/local_component.h"
#include "install/observer.h"
#include "parser/feed.h"
#include "parser/trust.h"

namespace orbinet::install {

// What an earlier install placed for a component that the feed lists unchanged: when it is all
// still there as recorded, the component is kept instead of downloaded.
struct KeepCheck {
  std::filesystem::path root;  // the folder the entries are relative to
  std::vector<PlacedEntry> entries;
};

struct DownloadPlan {
  std::vector<parser::Component> components;
  // One per component (or none at all): what to check before downloading it.
  std::vector<std::optional<KeepCheck>> keep;
  // One per component (or none at all): how to rebuild it from chunks when it is not kept; the
  // archive is fetched when there is none or it fails.
  std::vector<std::optional<ChunkRoad>> chunks;
  // Called on the caller's coroutine with each component downloaded and verified, as soon as it
  // is, while the others may still download, or rebuilt from chunks; never for a kept one.
  std::function<void(std::size_t, const LocalComponent&)> on_verified;
};

// One task per component, all in one scope: the first component that fails (its attempts used
// up) stops the others, and every task is joined before this returns. On success, every
// component in feed order, each with its path, or kept; on failure, "Download failed" with the
// reason when it is this machine's or a refused feed's. Downloading events go out throughout,
// all of them before this returns; a kept component counts as reused bytes.
boost::asio::awaitable<Result<std::vector<LocalComponent>>> download_components(
    ObserverHandle observer, DownloadPlan plan, std::filesystem::path cache_dir,
    std::string alternate_feed_url, parser::FeedTrust trust, ComponentLimits limits,
    std::uint64_t total);

}  // namespace orbinet::install
