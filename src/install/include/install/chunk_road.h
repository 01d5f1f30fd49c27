// An update of one component (or the application) rebuilt from content-defined chunks instead of
// its whole archive: the index the feed names, fetched and checked against the feed's digest;
// the installed files cut for the chunks it names; the rest fetched from the pack by range; the
// new tree rebuilt in the staging folder. Its caller falls back to the archive on any failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "download/download_file.h"
#include "install/component_download.h"
#include "install/file_record.h"
#include "install/staging_space.h"
#include "parser/feed.h"
#include "runtime/channel.h"

namespace orbinet::install {

struct ChunkRoad {
  parser::ChunkIndexRef index;
  // What the earlier install placed, relative to `installed_root`, with the files' SHA-256.
  std::filesystem::path installed_root;
  std::vector<PlacedEntry> installed;
  // The staging place the new tree is rebuilt in (made anew), and a new file for the fetched
  // chunks, both removed by clear_chunk_road when the road fails.
  std::filesystem::path tree;
  std::filesystem::path store;
  // The tree's top: the role's folder for a component; the bundle's name for the application.
  std::string top;
  bool application = false;
  // The disk the tree is booked on, as an archive's unpacking is.
  std::filesystem::path booked_in;
  std::shared_ptr<UnpackSpace> space;
};

// What the road took: bytes fetched (index and ranges), bytes of the tree reused from the
// installed files, the requests for ranges.
struct ChunkOutcome {
  std::uint64_t fetched = 0;
  std::uint64_t reused = 0;
  std::size_t ranges = 0;
};

// The index (at most this big) and the ranges wait as long as a component download does.
boost::asio::awaitable<Result<ChunkOutcome>> rebuild_from_chunks(
    const parser::Component& component, const ChunkRoad& road,
    runtime::Sender<download::Progress>& progress, const ComponentLimits& limits);

// Removes what a road that failed left in staging. Blocks.
void clear_chunk_road(const ChunkRoad& road);

}  // namespace orbinet::install
