#include "download/part.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "download/digest_follower.h"
#include "download/encoding.h"
#include "download/lead.h"
#include "net/retry.h"
#include "platform/file_io.h"

namespace orbinet::download {
namespace {

constexpr std::uint32_t kPartAttempts = 3;

spdlog::logger& log() {
  return logger(target::kDownload);
}

// Only the bytes that were asked for may be written: a server that answers with an error page,
// or a range other than the one asked for, must not overwrite good bytes.
Result<void> check_part_answer(const net::Response& response, std::uint64_t offset,
                               std::string_view url) {
  if (response.status() == 206) {
    if (auto plain = check_identity(response, url, false); !plain) return plain;
    const auto range = response.header("content-range").value_or("");
    std::uint64_t first = 0;
    const std::string_view prefix = "bytes ";
    if (range.starts_with(prefix)) {
      const auto* begin = range.data() + prefix.size();
      const auto [ptr, ec] = std::from_chars(begin, range.data() + range.size(), first);
      if (ec == std::errc() && ptr != begin && *ptr == '-' && first == offset) return {};
    }
    return make_error(
        ErrorKind::kServerAnswer,
        "the answer's Content-Range \"" + range + "\" does not start at " + std::to_string(offset));
  }
  return net::answer_error(response);
}

PartEnd halted_end(const PartsState& shared) {
  return shared.changed   ? PartEnd::kSourceChanged
         : shared.stopped ? PartEnd::kStopped
                          : PartEnd::kRangesIgnored;
}

// The part's next answer: the file's first one when it was for this part, else a ranged request
// from `offset`.
boost::asio::awaitable<Result<net::Response>> request_part(PartJob& job, std::uint64_t offset) {
  if (job.answer) {
    auto first = std::move(*job.answer);
    job.answer.reset();
    co_return first;
  }
  net::Headers headers = {{"Range", range_header(offset, job.open_ended ? 0 : job.range.last)}};
  if (!job.if_range.empty()) headers.emplace_back("If-Range", job.if_range);
  headers.insert(headers.end(), job.extra.begin(), job.extra.end());
  co_return co_await job.client.get(job.url, std::move(headers));
}

// A whole file where a range was asked for is good only as a whole file from its start: how the
// part ends otherwise.
std::optional<PartEnd> refuse_whole_answer(const PartJob& job, bool whole_answer,
                                           std::uint64_t offset, PartsState& shared) {
  if (!job.if_range.empty()) {
    log().info("{} changed on the server since the earlier download", job.url);
    shared.changed = true;
    return PartEnd::kSourceChanged;
  }
  if ((!job.whole_file && !whole_answer) || offset != 0) {
    log().info("{} answers a range with the whole file: it does not serve ranges", job.url);
    shared.ranges_ignored = true;
    return PartEnd::kRangesIgnored;
  }
  return std::nullopt;
}

// How reading an answer's body ended the part; none: it is to be asked for again from `offset`.
using BodyEnd = std::optional<Result<PartEnd>>;

// Writes the answer's body at its offsets, each piece once, until the part's end.
boost::asio::awaitable<BodyEnd> read_body(PartJob& job, net::Response& response, bool whole_answer,
                                          std::uint32_t attempt, std::uint64_t& offset,
                                          std::string& buffer, runtime::Sender<PartEvent>& events) {
  const auto first = job.range.first;
  const auto last = job.range.last;
  auto& shared = *job.shared;
  for (;;) {
    if (shared.halted()) co_return halted_end(shared);
    auto chunk = co_await response.next_chunk(std::exchange(buffer, {}));
    if (!chunk && chunk.error().kind == ErrorKind::kCancelled) co_return chunk.error();
    if (!chunk) {
      log().info("part retries {}, offset {}, download error: {}", attempt, offset,
                 chunk.error().message);
      shared.failed(chunk.error());
      co_return std::nullopt;
    }
    if (!*chunk) {
      // The body ended normally: all of it when no end is known, else short.
      if (job.open_ended || offset > last) co_return PartEnd::kComplete;
      log().info("part retries {}, offset {}: the answer ended early", attempt, offset);
      shared.failed(
          make_error(ErrorKind::kNetwork,
                     fmt::format("the answer ended after {} of {} bytes", offset, last + 1)));
      co_return std::nullopt;
    }
    std::string_view data = **chunk;
    bool cut = false;
    if (job.open_ended && data.size() > job.limit - offset) {
      co_return make_error(ErrorKind::kServerAnswer,
                           fmt::format("{} has no known size and sends more than {} bytes, the "
                                       "most this download may hold",
                                       job.url, job.limit));
    }
    if (!job.open_ended && data.size() > last + 1 - offset) {
      // A body longer than its range is cut at the range's end, and is not the file asked for
      // (unless it is the whole file, read here only as far as this part goes).
      data = data.substr(0, static_cast<std::size_t>(last + 1 - offset));
      cut = true;
      if (!whole_answer) {
        shared.overrun = true;
        log().info("{} sent more than the bytes {}-{}", job.url, first, last);
      }
    }
    if (auto written = platform::write_at(job.file->get(), data, offset); !written) {
      shared.stopped = true;
      co_return written.error();
    }
    const std::uint64_t at = offset;
    const std::size_t size = data.size();
    offset += size;
    shared.next[job.index].store(offset, std::memory_order_release);
    // The piece's memory goes to the digest, or straight back to the transfer. `data` views it:
    // it is not read past this point.
    buffer = job.digest ? job.digest->offer(at, std::move(**chunk), size) : std::move(**chunk);
    if (auto sent = co_await events.send({.bytes = size, .end = std::nullopt}); !sent) {
      co_return sent.error();
    }
    if (cut || (!job.open_ended && offset > last)) {
      log().debug("end download {} part: {}-{}", job.url, first, last);
      co_return PartEnd::kComplete;
    }
  }
}

}  // namespace

boost::asio::awaitable<Result<PartEnd>> download_part(PartJob job,
                                                      runtime::Sender<PartEvent> events) {
  log().debug("start download {} part: {} {}", job.url, job.range.first, job.range.last);
  auto& shared = *job.shared;
  std::uint64_t offset = job.start;
  std::string buffer;  // each piece's memory goes back to the transfer to be filled again
  for (std::uint32_t attempt = 1; attempt <= kPartAttempts; ++attempt) {
    if (shared.halted()) co_return halted_end(shared);
    const bool whole_answer = job.answer && job.answer_is_whole_file;
    auto response = co_await request_part(job, offset);
    if (!response && response.error().kind == ErrorKind::kCancelled) co_return response.error();
    if (!response) {
      log().info("part retries {}, offset {}, download error: {}", attempt, offset,
                 response.error().message);
      shared.failed(response.error());
      continue;
    }
    if (response->status() == 200) {
      if (const auto end = refuse_whole_answer(job, whole_answer, offset, shared)) co_return *end;
    } else if (auto ok = check_part_answer(*response, offset, job.url); !ok) {
      log().info("part retries {}, offset {}, download error: {} ({} answered {})", attempt, offset,
                 ok.error().message, job.url, net::describe_answer(*response));
      shared.failed(ok.error());
      const auto retry = net::decide_retry(ok.error(), static_cast<int>(attempt));
      if (retry.kind == net::RetryKind::kFinal || retry.kind == net::RetryKind::kEndRun) break;
      if (attempt < kPartAttempts) co_await net::wait_as_asked(retry, job.url, log());
      continue;
    }
    auto end = co_await read_body(job, *response, whole_answer, attempt, offset, buffer, events);
    if (end) co_return std::move(*end);
  }
  co_return PartEnd::kExhausted;
}

boost::asio::awaitable<void> run_part(PartJob job, runtime::Sender<PartEvent> events) {
  auto end = co_await download_part(std::move(job), events);
  // Named, not a temporary: GCC 12 may destroy temporaries of a co_await expression early.
  PartEvent last{.bytes = 0, .end = std::move(end), .validator = std::nullopt};
  (void)co_await events.send(std::move(last));
}

boost::asio::awaitable<void> run_lead_part(PartJob job, std::string name, std::uint64_t expected,
                                           runtime::Sender<PartEvent> events) {
  const LeadRequest request{.range = job.range, .if_range = {}};
  auto lead = co_await request_lead(job.client, name, job.url, job.extra, request, expected);
  std::optional<Result<PartEnd>> end;
  if (!lead) {
    end = lead.error();
  } else if (lead->whole) {
    log().info("{} answers a range with the whole file: it does not serve ranges", job.url);
    job.shared->ranges_ignored = true;
    end = PartEnd::kRangesIgnored;
  }
  if (end) {
    PartEvent last{.bytes = 0, .end = std::move(end), .validator = std::nullopt};
    (void)co_await events.send(std::move(last));
    co_return;
  }
  PartEvent answered{.bytes = 0, .end = std::nullopt, .validator = lead->validator};
  if (!co_await events.send(std::move(answered))) co_return;
  job.answer.emplace(std::move(lead->response));
  co_await run_part(std::move(job), std::move(events));
}

}  // namespace orbinet::download
