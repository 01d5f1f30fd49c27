/*
 * Fetches a feed entry's chunk index and one chunk of the pack that index names, and reports at
 * most two lines, "index" and "pack". `run()` has `fetch_index()` bring the text, hashes and
 * parses it on the blocking pool, and goes on to `pack()` only when both results are good.
 * `pack()` first asks for a single byte to learn the pack's size, then for a chunk from the
 * middle. The first failure adds its line and ends the check. Each request gets its own client,
 * and all of them draw on the one deadline handed in.
 */
#include "chunk_check.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "chunks/index.h"
#include "chunks/pack.h"
#include "core/text.h"
#include "make_feed.h"
#include "parser/url.h"
#include "runtime/blocking.h"
#include "util/digest.h"

namespace orbinet::feed {
namespace {

namespace asio = boost::asio;

// The index's text once its size and SHA-512 are the feed's, read as installers read it.
struct ReadIndex {
  // Empty when the hasher could not finish; `run()` compares it with the feed's digest before it
  // looks at `index`.
  std::string digest;
  Result<chunks::Index> index;
};

// The pack's bytes `first` to `last` and the pack's size, from a 206 whose Content-Range says
// exactly these bytes (and, when it is known, the pack's size).
struct Range {
  std::string body;
  std::uint64_t pack_size = 0;
};

// The text must be decimal digits from end to end: "5000" gives 5000, while "", "12x", "-1", "*"
// and a value beyond 64 bits give nothing. `from_chars` skips no blanks, so callers trim first.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  const auto* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return n;
}

// Holds references to the target and the options, so both must outlive `run()`. `run()` moves
// `lines_` out, so an object serves for one run.
class ChunkCheck {
 public:
  // `chunks` is dereferenced unchecked: the caller must have seen that the entry has one, as
  // `FileCheck::run()` does.
  ChunkCheck(const Target& target, const CheckOptions& options, Clock::time_point deadline)
      : target_(target), ref_(*target.component.chunks), options_(options), deadline_(deadline) {}

  asio::awaitable<std::vector<CheckLine>> run() {
    auto text = co_await fetch_index();
    if (!text) co_return std::move(lines_);
    // `text` is captured by reference, which holds because it lives in this coroutine's frame and
    // the frame waits for the pool's answer.
    const auto read = [&text] {
      util::Hasher hasher(util::DigestKind::kSha512);
      hasher.update(*text);
      auto digest = hasher.finish();
      return ReadIndex{digest ? std::move(*digest) : std::string(), chunks::read_index(*text)};
    };
    const auto got = co_await runtime::blocking(read);
    // The digest is judged before the parse result: with the wrong bytes, a parse error would only
    // hide the real cause.
    if (got.digest != ref_.sha512) {
      add("index", false,
          fmt::format("the feed says SHA-512 {}, the index's is {}", ref_.sha512, got.digest));
      co_return std::move(lines_);
    }
    if (!got.index) {
      add("index", false, "installers refuse it: " + got.index.error().message);
      co_return std::move(lines_);
    }
    const auto files = got.index->files.size();
    const auto count = got.index->chunks.size();
    add("index", true,
        fmt::format("{} bytes, SHA-512 as in the feed; {} file{} in {} chunk{}", text->size(),
                    files, files == 1 ? "" : "s", count, count == 1 ? "" : "s"));
    // The text goes along with the parsed index because `pack()` reads it a second time, against
    // the pack's real size.
    co_await pack(*text, *got.index);
    co_return std::move(lines_);
  }

 private:
  void add(std::string check, bool ok, std::string detail) {
    lines_.push_back({target_.name, target_.file, std::move(check), ok, std::move(detail)});
  }

  // The index whole, never more than the feed's size or what installers read.
  asio::awaitable<std::optional<std::string>> fetch_index() {
    // Tested before any request, so the feed's number can serve below as the read limit without
    // exceeding `kMaxIndexText`.
    if (ref_.size > chunks::kMaxIndexText) {
      add("index", false,
          fmt::format("the feed gives it {} bytes, more than installers read ({})", ref_.size,
                      chunks::kMaxIndexText));
      co_return std::nullopt;
    }
    auto client = client_until(options_, deadline_);
    if (!client) {
      add("index", false, client.error().message);
      co_return std::nullopt;
    }
    auto response = co_await client->get(ref_.url);
    if (!response) {
      add("index", false, "no answer: " + response.error().message);
      co_return std::nullopt;
    }
    if (response->status() != 200) {
      add("index", false, "the server answered " + net::status_text(response->status()));
      co_return std::nullopt;
    }
    auto body = co_await response->read_all(static_cast<std::size_t>(ref_.size));
    if (!body) {
      add("index", false,
          fmt::format("the feed says {} bytes: {}", ref_.size, body.error().message));
      co_return std::nullopt;
    }
    // The limit above only stops a body that is too long; one that is too short shows here.
    if (body->size() != ref_.size) {
      add("index", false,
          fmt::format("the feed says {} bytes, the server sent {}", ref_.size, body->size()));
      co_return std::nullopt;
    }
    co_return std::move(*body);
  }

  // The pack's size from a range of its first byte, then one chunk from the middle by its range,
  // unpacked and checked against the index.
  asio::awaitable<void> pack(const std::string& text, const chunks::Index& index) {
    // Also guards the choice of a middle chunk below, which needs at least one.
    if (index.chunks.empty()) {
      add("pack", true, "the index has no chunks, so there is nothing to fetch");
      co_return;
    }
    // The pack's name comes from the index and is resolved against the index's own address, not
    // the feed's.
    const auto url = parser::convert_to_absolute_url(ref_.url, feed_address("", index.pack));
    if (!url) {
      add("pack", false, "no address for " + index.pack + ": " + url.error().message);
      co_return;
    }
    const std::optional<std::uint64_t> unknown;
    // Bytes 0-0 cost one byte of body, and the total in the answer's Content-Range gives the
    // pack's size.
    auto probe = co_await fetch_range(*url, 0, 0, unknown);
    if (!probe) {
      add("pack", false, probe.error().message);
      co_return;
    }
    const std::uint64_t pack_size = probe->pack_size;
    // Only the verdict of this second reading is used; the chunk below still comes from `index`.
    const auto fits = chunks::read_index(text, pack_size);
    if (!fits) {
      add("pack", false, fmt::format("a pack of {} bytes: {}", pack_size, fits.error().message));
      co_return;
    }
    // With 5 chunks this is chunk 2, with a single one chunk 0.
    const auto at = index.chunks.size() / 2;
    const auto& chunk = index.chunks[at];
    const std::optional<std::uint64_t> known = pack_size;
    // Both ends count, hence the minus 1: a chunk at offset 1000 with length 200 is asked for as
    // 1000-1199. Passing the known size makes the answer fail if its total differs from the first
    // one's.
    auto range = co_await fetch_range(*url, chunk.offset, chunk.offset + chunk.length - 1, known);
    if (!range) {
      add("pack", false, range.error().message);
      co_return;
    }
    const auto unpacked = chunks::decompress_chunk(range->body, chunk);
    if (!unpacked) {
      add("pack", false,
          fmt::format("chunk {} of {}: {}", at, index.chunks.size(), unpacked.error().message));
      co_return;
    }
    add("pack", true,
        fmt::format("{} bytes; 206 with bytes {}-{}/{}: chunk {} of {} unpacks to its {} bytes",
                    pack_size, chunk.offset, chunk.offset + chunk.length - 1, pack_size, at,
                    index.chunks.size(), chunk.size));
  }

  // Returns its errors instead of adding lines, so `pack()` words the one "pack" line for both of
  // its requests.
  asio::awaitable<Result<Range>> fetch_range(const std::string& url, std::uint64_t first,
                                             std::uint64_t last,
                                             std::optional<std::uint64_t> pack_size) {
    const std::string asked = fmt::format("bytes {}-{}", first, last);
    auto client = client_until(options_, deadline_);
    if (!client) co_return client.error();
    // Always both ends, as an update asks (download::range_header leaves a last of 0 open).
    net::Headers headers = {{"Range", fmt::format("bytes={}-{}", first, last)}};
    auto response = co_await client->get(url, std::move(headers));
    if (!response) {
      co_return make_error("no answer to a range request: " + response.error().message);
    }
    // A failure here, whereas `FileCheck::range()` lets the same answer pass with a warning.
    if (response->status() == 200) {
      co_return make_error(
          "the server ignores byte ranges (200 to a range request): installers fetch the whole "
          "archive instead");
    }
    if (response->status() != 206) {
      co_return make_error("the server answered " + net::status_text(response->status()) +
                           " to a range request for " + asked);
    }
    const auto given = response->header("content-range");
    const std::string prefix = asked + "/";
    // For a request of bytes 0-0, "bytes 0-0/5000" leaves "5000" after the prefix. A total of "*"
    // is no number and is refused, since the size is what the first request is for.
    const auto total = given && trim(*given).starts_with(prefix)
                           ? number(trim(*given).substr(prefix.size()))
                           : std::nullopt;
    // Positions count from 0, so a total must be above `last`: with `last` 0 the smallest one
    // accepted is 1.
    if (!total || (pack_size && *total != *pack_size) || *total <= last) {
      co_return make_error(
          fmt::format("Content-Range {:?} answers a request for {:?}", given.value_or(""),
                      pack_size ? fmt::format("{}/{}", asked, *pack_size) : asked));
    }
    const auto length = last - first + 1;
    auto body = co_await response->read_all(static_cast<std::size_t>(length));
    if (!body) co_return body.error().prefixed("the range's body: ");
    if (body->size() != length) {
      co_return make_error(
          fmt::format("the server sent {} bytes for {:?}, not {}", body->size(), asked, length));
    }
    co_return Range{std::move(*body), *total};
  }

  const Target& target_;
  const parser::ChunkIndexRef& ref_;
  const CheckOptions& options_;
  // The file's own deadline, so time spent on the whole download is gone for the chunks too.
  Clock::time_point deadline_;
  std::vector<CheckLine> lines_;
};

}  // namespace

asio::awaitable<std::vector<CheckLine>> check_chunks(const Target& target,
                                                     const CheckOptions& options,
                                                     Clock::time_point deadline) {
  // `check` lives in this frame and `run()` works through its `this`, so the result is awaited
  // here; handing out `run()`'s awaitable would leave it pointing at a destroyed object.
  ChunkCheck check(target, options, deadline);
  co_return co_await check.run();
}

}  // namespace orbinet::feed
