// The chunks an update lacks, fetched from the pack by range: adjacent chunks in one range, one
// range a request, a few requests at once, each chunk checked before it is kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "chunks/index.h"
#include "core/error.h"
#include "download/download_file.h"
#include "install/chunk_local.h"
#include "net/http_client.h"
#include "runtime/channel.h"

namespace orbinet::install {

// One request's range of the pack (`first` to `last`, inclusive) and the chunks it holds.
struct PackRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::vector<std::uint32_t> chunks;
  friend bool operator==(const PackRange&, const PackRange&) = default;
};

// A range grows over adjacent chunks up to this many bytes of the pack.
inline constexpr std::uint64_t kMaxRangeBytes = std::uint64_t{8} << 20U;
// Requests for ranges of one pack at once.
inline constexpr std::size_t kRangesAtOnce = 4;

struct FetchPlan {
  std::vector<PackRange> ranges;  // in pack order
  // Per chunk of the index: where a fetched one lies in the store (unset for local ones).
  std::vector<std::optional<std::uint64_t>> stored_at;
  std::uint64_t store_size = 0;  // the fetched chunks, uncompressed
  std::uint64_t pack_bytes = 0;  // what the ranges ask for
};

// The ranges that bring every chunk `local` lacks, each once.
FetchPlan plan_fetch(const chunks::Index& index,
                     const std::vector<std::optional<LocalChunk>>& local,
                     std::uint64_t max_range = kMaxRangeBytes);

// Downloading events of a component rebuilt from chunks: what is reused and what has arrived,
// in the share of the archive's size that the tree's bytes stand for.
struct ChunkProgress {
  runtime::Sender<download::Progress>* sender = nullptr;
  std::string role;
  std::uint64_t archive_size = 0;
  std::uint64_t tree_size = 0;
  std::uint64_t reused = 0;  // of the tree
  std::atomic<std::uint64_t> fetched{0};

  [[nodiscard]] download::Progress now() const;
};

// Fetches every range of `plan` from `pack_url` into the store `store_fd`, each chunk
// decompressed and checked against its SHA-256 first. Any answer but 206 with exactly the range
// asked, a body of another length or a chunk that does not verify fails it all. The bytes the
// requests brought.
boost::asio::awaitable<Result<std::uint64_t>> fetch_chunks(const net::HttpClient& client,
                                                           const std::string& pack_url,
                                                           const chunks::Index& index,
                                                           const FetchPlan& plan, int store_fd,
                                                           ChunkProgress& progress);

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"): whether it is exactly the range asked.
bool is_exact_range(std::string_view content_range, std::uint64_t first, std::uint64_t last);

}  // namespace orbinet::install
