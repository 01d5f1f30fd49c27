/*
 * Plans which chunks must come from the pack, fetches them as byte ranges and writes them unpacked
 * into one store file. plan_fetch gives each missing chunk its place in the store and joins chunks
 * that touch in the pack; fetch_chunks then starts workers that claim ranges through a shared
 * counter. A worker takes an answer only if it is exactly the range asked for, then unpacks its
 * chunks to the planned places. Workers hold the plan, index and progress by reference, so these
 * must outlive the fetch.
 */
#include "install/chunk_fetch.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "chunks/pack.h"
#include "core/log.h"
#include "core/redact.h"
#include "core/text.h"
#include "net/retry.h"
#include "platform/file_io.h"
#include "runtime/blocking.h"
#include "runtime/task_scope.h"

namespace orbinet::install {
namespace {

namespace asio = boost::asio;

constexpr int kAttempts = 3;

// The whole text must be one decimal number: "12x", "-1", an empty text and a value past 64 bits
// all give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The chunks of one answer, checked and written to the store. Blocks.
Result<void> store_range(const std::string& body, const PackRange& range,
                         const chunks::Index& index, const FetchPlan& plan, int store_fd) {
  for (const auto number : range.chunks) {
    const auto& entry = index.chunks[number];
    // Offsets in the index count from the pack's start, the body from the range's: in a range that
    // starts at 1000, a chunk at 1500 begins at byte 500 of the body. The body must hold the full
    // range, which fetch_range checks by length.
    const std::string_view frame(body.data() + (entry.offset - range.first),
                                 static_cast<std::size_t>(entry.length));
    auto bytes = chunks::decompress_chunk(frame, entry);
    if (!bytes) return bytes.error().prefixed(fmt::format("chunk {} of the pack: ", number));
    // plan_fetch gave the missing chunks places that do not overlap, so several workers can write
    // through the same descriptor without a lock.
    if (auto written = platform::write_at(store_fd, *bytes, plan.stored_at[number].value_or(0));
        !written) {
      return written.error();
    }
  }
  return {};
}

// One range's bytes, asked again after a cut connection or a busy server, at most kAttempts
// times; any answer but the exact range fails at once.
asio::awaitable<Result<std::string>> fetch_range(const net::HttpClient& client,
                                                 const std::string& pack_url,
                                                 const PackRange& range) {
  // Both ends are inclusive: bytes 100-199 are 100 bytes.
  const auto length = range.last - range.first + 1;
  for (int attempt = 1;; ++attempt) {
    net::Headers headers{{"Range", fmt::format("bytes={}-{}", range.first, range.last)}};
    auto response = co_await client.get(pack_url, std::move(headers));
    // Holds the attempt's outcome: the request's error, or an empty success that the steps below
    // replace with a status error or the bytes read.
    Result<std::string> body = response.has_error() ? Result<std::string>(response.error())
                                                    : Result<std::string>(std::string());
    if (response) {
      // The body would start at the pack's first byte, not at range.first, so the offsets in
      // store_range would not fit it.
      if (response->status() == 200) {
        co_return make_error(ErrorKind::kBadInput,
                             "the pack's server answered a range with the whole pack");
      }
      if (response->status() != 206) body = net::answer_error(*response);
    }
    if (response && body) {
      // A range of an encoded body is no range of the pack.
      if (const auto encoding = response->header("content-encoding");
          encoding && !encoding->empty() && *encoding != "identity") {
        co_return make_error(
            ErrorKind::kBadInput,
            fmt::format("the pack's server sent a range encoded as {}", clipped(*encoding)));
      }
      const auto content_range = response->header("content-range").value_or("");
      if (!is_exact_range(content_range, range.first, range.last)) {
        co_return make_error(ErrorKind::kBadInput,
                             fmt::format("the pack's server answered bytes {}-{} with {:?}",
                                         range.first, range.last, content_range));
      }
      body = co_await response->read_all(static_cast<std::size_t>(length));
      // A short body becomes a network error and goes through the retry decision below, unlike the
      // mismatches above, which return directly.
      if (body && body->size() != length) {
        body = make_error(ErrorKind::kNetwork, "the pack's answer was cut short");
      }
    }
    if (body) co_return body;
    const auto retry = net::decide_retry(body.error(), attempt);
    // Checked before the wait, so the last attempt fails without a pointless delay.
    if (attempt == kAttempts || retry.kind == net::RetryKind::kFinal ||
        retry.kind == net::RetryKind::kEndRun) {
      co_return body.error();
    }
    co_await net::wait_as_asked(retry, redact_address(pack_url), logger(target::kMain));
  }
}

// What the workers of one fetch_chunks call share. It lives in that coroutine's frame. `next` is
// the index of the first unclaimed range; `stop` is looked at only between ranges, so a range
// already begun is ended by the scope's cancel, not by the flag.
struct Shared {
  const net::HttpClient& client;
  const std::string& pack_url;
  const chunks::Index& index;
  const FetchPlan& plan;
  int store_fd;
  ChunkProgress& progress;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
};

// Takes the next range until none is left or another worker failed.
asio::awaitable<Result<std::uint64_t>> fetch_worker(Shared& shared) {
  auto progress = *shared.progress.sender;
  std::uint64_t fetched = 0;
  while (!shared.stop) {
    // The atomic increment hands each range to one worker. The counter runs past the end when
    // workers find nothing left, hence the >= below.
    const auto at = shared.next++;
    if (at >= shared.plan.ranges.size()) break;
    const auto& range = shared.plan.ranges[at];
    auto body = co_await fetch_range(shared.client, shared.pack_url, range);
    if (!body) co_return body.error();
    fetched += body->size();
    auto stored = co_await runtime::blocking(
        [&] { return store_range(*body, range, shared.index, shared.plan, shared.store_fd); });
    if (!stored) co_return stored.error();
    // Progress counts unpacked bytes, to be measured against the tree's size, while the worker's
    // result counts the bytes taken from the pack.
    std::uint64_t unpacked = 0;
    for (const auto number : range.chunks)
      unpacked += shared.index.chunks[number].size;
    shared.progress.fetched += unpacked;
    (void)progress.try_send(shared.progress.now());
  }
  co_return fetched;
}

// Every worker joined; the first failure stops the others.
asio::awaitable<Result<std::uint64_t>> join_workers(
    std::vector<runtime::Task<Result<std::uint64_t>>>& workers, Shared& shared,
    runtime::TaskScope& scope) {
  // The error kept is the first one met in joining order. Later ones may be mere effects of the
  // cancel, so they are dropped, but the loop still joins those workers.
  std::optional<Error> failed;
  std::uint64_t fetched = 0;
  for (auto& worker : workers) {
    auto joined = co_await worker.join();
    auto outcome = joined ? std::move(*joined) : Result<std::uint64_t>(joined.error());
    if (outcome) {
      fetched += *outcome;
    } else if (!failed) {
      failed = outcome.error();
      shared.stop = true;
      scope.cancel();
    }
  }
  if (failed) co_return *failed;
  co_return fetched;
}

}  // namespace

bool is_exact_range(std::string_view content_range, std::uint64_t first, std::uint64_t last) {
  constexpr std::string_view kUnit = "bytes ";
  if (!content_range.starts_with(kUnit)) return false;
  content_range.remove_prefix(kUnit.size());
  const auto dash = content_range.find('-');
  const auto slash = content_range.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  const auto total = content_range.substr(slash + 1);
  if (total != "*" && !number(total)) return false;
  // An unreadable number needs no check of its own: an empty optional never equals a value.
  return number(content_range.substr(0, dash)) == first &&
         number(content_range.substr(dash + 1, slash - dash - 1)) == last;
}

// `local` must have one entry per chunk of the index, in the same order; an empty entry marks a
// chunk to fetch. Chunks found locally get no place in the store.
FetchPlan plan_fetch(const chunks::Index& index,
                     const std::vector<std::optional<LocalChunk>>& local, std::uint64_t max_range) {
  FetchPlan plan;
  plan.stored_at.resize(index.chunks.size());
  std::vector<std::uint32_t> missing;
  for (std::uint32_t i = 0; i < index.chunks.size(); ++i) {
    if (!local[i]) missing.push_back(i);
  }
  // A chunk lies once in the pack, but the index may name it more than once.
  std::sort(missing.begin(), missing.end(), [&](std::uint32_t a, std::uint32_t b) {
    return index.chunks[a].offset < index.chunks[b].offset;
  });
  for (const auto i : missing) {
    const auto& c = index.chunks[i];
    // Places follow one another without gaps, by unpacked size: chunks of 10 and 20 bytes go to 0
    // and 10, and the store takes 30.
    plan.stored_at[i] = plan.store_size;
    plan.store_size += c.size;
    plan.pack_bytes += c.length;
    auto* last = plan.ranges.empty() ? nullptr : &plan.ranges.back();
    // Chunks at 0 (length 100) and 100 (length 50) become the range 0-149 if max_range is at least
    // 150. A gap between them, or a sum past max_range, starts a new range. A single chunk longer
    // than max_range still gets its own range, since the limit applies only to joining.
    if (last && last->last + 1 == c.offset && c.offset + c.length - last->first <= max_range) {
      last->last = c.offset + c.length - 1;
      last->chunks.push_back(i);
    } else {
      plan.ranges.push_back({c.offset, c.offset + c.length - 1, {i}});
    }
  }
  return plan;
}

// Scales unpacked bytes to the archive's size. With an archive of 1000, a tree of 4000, 1000
// reused and 2000 fetched, the shares are 250 and 500, so 750 is shown. An empty tree counts as
// done, and the minimum keeps the sum within the archive's size.
download::Progress ChunkProgress::now() const {
  const auto shown = [&](std::uint64_t bytes) {
    if (tree_size == 0) return archive_size;
    return static_cast<std::uint64_t>(static_cast<long double>(archive_size) * bytes / tree_size);
  };
  const auto reused_shown = shown(reused);
  return {role, std::min(archive_size, reused_shown + shown(fetched.load())), reused_shown};
}

asio::awaitable<Result<std::uint64_t>> fetch_chunks(const net::HttpClient& client,
                                                    const std::string& pack_url,
                                                    const chunks::Index& index,
                                                    const FetchPlan& plan, int store_fd,
                                                    ChunkProgress& progress) {
  // Declared before the scope, so it is destroyed after it.
  Shared shared{client, pack_url, index, plan, store_fd, progress};
  runtime::TaskScope scope(runtime::context_of(co_await asio::this_coro::executor));
  std::vector<runtime::Task<Result<std::uint64_t>>> workers;
  // With nothing missing no worker starts, and the result is 0 bytes.
  const auto count = std::min(kRangesAtOnce, plan.ranges.size());
  for (std::size_t i = 0; i < count; ++i)
    workers.push_back(scope.spawn(fetch_worker(shared)));
  // An awaitable does not run until it is awaited, so the joining begins inside run_and_close,
  // with all workers already in the list.
  auto joined = join_workers(workers, shared, scope);
  co_return co_await scope.run_and_close(std::move(joined));
}

}  // namespace orbinet::install
