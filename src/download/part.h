// One part of a file: ranged requests until its bytes are all written. Private to the download
// module.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "core/unique_fd.h"
#include "download/plan.h"
#include "net/http_client.h"
#include "runtime/channel.h"

namespace orbinet::download {

// What the parts of one file and whoever records their progress share.
struct PartsState {
  explicit PartsState(std::size_t parts) : next(parts) {}
  // Per part, the next byte it needs; stored only after the bytes before it are written.
  std::vector<std::atomic<std::uint64_t>> next;
  // Set by a part that got more bytes than its range holds.
  std::atomic<bool> overrun{false};
  // Set when the server answered If-Range with the whole file: its copy changed, and what is
  // written belongs to the old one.
  std::atomic<bool> changed{false};
  // Set when the server answered a range with the whole file: it does not serve ranges.
  std::atomic<bool> ranges_ignored{false};
  // Set when the file is given up (a part failed): the others stop writing.
  std::atomic<bool> stopped{false};

  [[nodiscard]] bool halted() const { return changed || ranges_ignored || stopped; }

  // What a part's last failed attempt met, to tell why a file came out short.
  void failed(Error why) {
    const std::lock_guard lock(mutex);
    last_failure = std::move(why);
  }
  [[nodiscard]] std::optional<Error> failure() const {
    const std::lock_guard lock(mutex);
    return last_failure;
  }

 private:
  mutable std::mutex mutex;
  std::optional<Error> last_failure;
};

// How a part ended.
enum class PartEnd {
  kComplete,       // every byte of its range is written (no known end: the body ended normally)
  kExhausted,      // its attempts ran out first
  kSourceChanged,  // the server's copy changed under a continued download
  kRangesIgnored,  // the server answered a range with the whole file
  kStopped,        // another part gave the file up
};

// What a part tells its file: bytes written, and once, how it ended.
struct PartEvent {
  std::uint64_t bytes = 0;
  std::optional<Result<PartEnd>> end;
  // From a first part asked for beside the others: its answer came, with this validator.
  std::optional<std::string> validator;
};

class DigestFollower;

struct PartJob {
  net::HttpClient client;
  std::shared_ptr<PartsState> shared;
  std::size_t index = 0;
  std::uint64_t start = 0;  // where the part continues: its first byte unless resumed
  std::string if_range;     // sent with every request when continuing an earlier download
  std::shared_ptr<const UniqueFd> file;
  std::string url;
  net::Headers extra;
  Range range;
  bool whole_file = false;  // the part covers the whole file (or its size is unknown)
  bool open_ended = false;  // no known end: take everything the server sends, up to `limit`
  std::uint64_t limit = 0;  // with open_ended: the most the file may hold
  // The answer to the file's first request, when it was for this part: taken as its first
  // attempt.
  std::optional<net::Response> answer;
  // `answer` is the whole file while the part is only its start: it is read to the part's end.
  bool answer_is_whole_file = false;
  // Takes each piece written, for the file's digest; none when no digest is wanted.
  std::shared_ptr<DigestFollower> digest;
};

// Ranged requests, one after another (the first may be the file's first answer), until the
// part's bytes are all written, resuming at the offset reached; three attempts in all. An error
// only for what the server cannot mend: a write that failed, or a body past the open-ended limit.
boost::asio::awaitable<Result<PartEnd>> download_part(PartJob job,
                                                      runtime::Sender<PartEvent> events);

// One part as a task: its bytes, then its end, go to the file's queue.
boost::asio::awaitable<void> run_part(PartJob job, runtime::Sender<PartEvent> events);

// The first part of a file whose other parts were asked for at once: its request learns the
// server's size and copy, and its answer is read on as the part. A whole file where its range
// was asked for means no ranges: the round goes again as one stream.
boost::asio::awaitable<void> run_lead_part(PartJob job, std::string name, std::uint64_t expected,
                                           runtime::Sender<PartEvent> events);

}  // namespace orbinet::download
