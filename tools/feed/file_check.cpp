/*
 * Downloads one file of a release to a local path, then holds it against what the feed says of it.
 * `FileCheck::run()` sets the order: the whole download comes first, because the range comparison,
 * the digest and the archive listing all read the file it leaves in `download_`. `intact_` tells
 * the range check whether that file can be compared with. Checks add lines instead of throwing,
 * and a file that cannot be reached ends the run after one line. An entry with chunks is passed on
 * to `check_chunks()`, which takes its clients from `client_until()` here and so shares the same
 * deadline.
 */
#include "file_check.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "chunk_check.h"
#include "core/text.h"
#include "download/plan.h"
#include "install/component_download.h"
#include "install/component_layout.h"
#include "net/client_factory.h"
#include "parser/url.h"
#include "runtime/blocking.h"
#include "util/archive_listing.h"

namespace orbinet::feed {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The part of the file that the range check asks for: from its middle, at most this long, so a
// large file is not fetched twice.
constexpr std::uint64_t kRangeLength = std::uint64_t{64} << 10U;
// `{:g}` drops trailing zeros: 1800000 ms reads "1800 s" and 1500 ms reads "1.5 s".
std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{:g} s", static_cast<double>(d.count()) / 1000.0);
}

// Owns copies of all it is given, so nothing of the caller's has to outlive the transfers. `run()`
// moves `lines_` out and removes the download, so an object serves for one run.
class FileCheck {
 public:
  // `deadline_` reads `options_`, not the moved-from parameter, and so relies on `options_` being
  // declared before it. The time starts to run here, at construction.
  FileCheck(Target target, CheckOptions options, fs::path download)
      : target_(std::move(target)),
        options_(std::move(options)),
        download_(std::move(download)),
        deadline_(Clock::now() + options_.deadline) {}

  asio::awaitable<std::vector<CheckLine>> run() {
    const bool complete = co_await whole_file();
    // The front line is "reachable". If it failed, `whole_file()` never opened `download_`, so
    // there is nothing to remove on this way out. A failed "size" line does not stop the run: the
    // range check still has something to tell.
    if (lines_.empty() || !lines_.front().ok) co_return std::move(lines_);
    co_await range();
    // False when the transfer broke off, ran past the feed's size or could not be written. A body
    // that ended early by itself still counts as complete, so its digest is reported as well.
    if (complete) {
      co_await digest();
      if (target_.application) {
        co_await bundle();
      } else if (lines_.back().ok) {
        // Listed only as the feed describes it: a wrong file has failed already.
        co_await layout();
      }
    }
    // Independent of `complete`: the index and the pack are files of their own.
    if (target_.component.chunks) {
      auto more = co_await check_chunks(target_, options_, deadline_);
      lines_.insert(lines_.end(), more.begin(), more.end());
    }
    // With an error code the removal cannot throw, and a file left behind does not change the
    // verdict.
    std::error_code ec;
    fs::remove(download_, ec);
    co_return std::move(lines_);
  }

 private:
  void add(std::string check, bool ok, std::string detail) {
    lines_.push_back({target_.name, target_.file, std::move(check), ok, std::move(detail)});
  }
  [[nodiscard]] std::uint64_t feed_size() const { return target_.component.size; }

  // The whole file as the installer asks for it, kept for the later checks. True when its whole
  // body arrived, of whatever size.
  asio::awaitable<bool> whole_file() {
    auto client = client_until(options_, deadline_);
    if (!client) {
      add("reachable", false, client.error().message);
      co_return false;
    }
    auto response = co_await client->get(install::download_address(target_.component));
    if (!response) {
      add("reachable", false, "no answer: " + response.error().message);
      co_return false;
    }
    if (response->status() != 200) {
      add("reachable", false, "the server answered " + net::status_text(response->status()));
      co_return false;
    }
    add("reachable", true, "200");

    // Kept as the text it came in; it serves the messages and the comparison after the download.
    const auto announced = response->header("content-length");
    std::ofstream out(download_, std::ios::binary | std::ios::trunc);
    if (!out) {
      add("size", false, fmt::format("cannot write {:?}", download_.string()));
      co_return false;
    }
    std::uint64_t received = 0;
    std::string buffer;
    for (;;) {
      // Hands the previous piece's string to the call and leaves `buffer` empty; the end of the
      // loop puts the new piece there.
      auto chunk = co_await response->next_chunk(std::exchange(buffer, {}));
      if (!chunk) {
        add("size", false,
            fmt::format("the download broke off after {} of {} bytes: {}", received, feed_size(),
                        chunk.error().message));
        co_return false;
      }
      // A result without a piece is the end of the body, unlike an error, which is a broken
      // transfer.
      if (!*chunk) break;
      received += (*chunk)->size();
      // Never more than the installer would take: it stops at the feed's size.
      if (received > feed_size()) {
        add("size", false,
            fmt::format("the server sends more than the feed's {} bytes{}", feed_size(),
                        announced ? fmt::format(" (it announces {})", *announced) : ""));
        co_return false;
      }
      out.write((*chunk)->data(), static_cast<std::streamsize>((*chunk)->size()));
      buffer = std::move(**chunk);
    }
    // A failed write leaves the stream in its failed state, and closing flushes what is still
    // buffered, so the one test after this covers every write.
    out.close();
    if (!out) {
      add("size", false, fmt::format("cannot write {:?}", download_.string()));
      co_return false;
    }
    const std::string expected = std::to_string(feed_size());
    // More than the feed's size has returned already, so a difference here means too few bytes.
    intact_ = received == feed_size();
    if (!intact_) {
      add("size", false,
          fmt::format("the feed says {} bytes, the server sent {}", feed_size(), received));
    } else if (announced && trim(*announced) != expected) {
      add("size", false,
          fmt::format("the feed says {} bytes, the server announces {}", feed_size(), *announced));
    } else {
      add("size", true, fmt::format("{} bytes", received));
    }
    co_return true;
  }

  // A part from the middle: 206, the exact Content-Range, and the same bytes as the whole file.
  asio::awaitable<void> range() {
    // Taken from the feed and not from what arrived, as the range is asked for by the feed's size.
    const std::uint64_t size = feed_size();
    // Without this the arithmetic below would wrap around, as an unsigned 0 minus a length of 1.
    if (size == 0) {
      add("ranges", true, "an empty file has no ranges to ask for");
      co_return;
    }
    // A third of the file, capped at `kRangeLength` and never 0. With 300000 bytes the cap of
    // 65536 holds, giving 117232-182767; with 10 bytes the length is 3, giving 3-5.
    const std::uint64_t length = std::min(kRangeLength, std::max<std::uint64_t>(1, size / 3));
    const std::uint64_t first = (size - length) / 2;
    const std::uint64_t last = first + length - 1;
    const std::string wanted = fmt::format("bytes {}-{}/{}", first, last, size);

    auto client = client_until(options_, deadline_);
    if (!client) {
      add("ranges", false, client.error().message);
      co_return;
    }
    // Named, not a temporary: GCC 12 miscompiles braced temporaries in a co_await expression.
    net::Headers headers = {{"Range", download::range_header(first, last)}};
    auto response =
        co_await client->get(install::download_address(target_.component), std::move(headers));
    if (!response) {
      add("ranges", false, "no answer to a range request: " + response.error().message);
      co_return;
    }
    if (response->status() == 200) {
      // The installer copes (one stream, no resuming), so this is worth fixing, not a failure.
      add("ranges", true,
          "the server ignores byte ranges (200 to a range request): the installer fetches the "
          "file as one stream and cannot resume it");
      lines_.back().warning = true;
      co_return;
    }
    if (response->status() != 206) {
      add("ranges", false,
          "the server answered " + net::status_text(response->status()) + " to a range request");
      co_return;
    }
    const auto given = response->header("content-range");
    if (!given) {
      add("ranges", false, fmt::format("no Content-Range in the 206 answer for {:?}", wanted));
      co_return;
    }
    // Compared as a whole, so the total after the slash must be the feed's size too.
    if (trim(*given) != wanted) {
      add("ranges", false,
          fmt::format("Content-Range {:?} answers a request for {:?}", *given, wanted));
      co_return;
    }
    auto body = co_await response->read_all(length);
    if (!body) {
      add("ranges", false, "the range's body: " + body.error().message);
      co_return;
    }
    if (body->size() != length) {
      add("ranges", false,
          fmt::format("the server sent {} bytes for {:?}, not {}", body->size(), wanted, length));
      co_return;
    }
    // Only a file of the full size is sure to hold these positions, so a short one is not
    // compared; its "size" line has failed already.
    if (intact_ && read_slice(first, length) != *body) {
      add("ranges", false, fmt::format("the bytes of {:?} differ from the whole file's", wanted));
      co_return;
    }
    add("ranges", true, "206 with " + wanted);
  }

  // Cut to what was really read, so a file that cannot be opened or ends early gives a shorter
  // string, which compares as different instead of matching on padding zeros.
  [[nodiscard]] std::string read_slice(std::uint64_t first, std::uint64_t length) const {
    std::ifstream in(download_, std::ios::binary);
    std::string out(length, '\0');
    in.seekg(static_cast<std::streamoff>(first));
    in.read(out.data(), static_cast<std::streamsize>(length));
    out.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return out;
  }

  asio::awaitable<void> digest() {
    // The field is named `md5` but may hold either digest; its length tells them apart below.
    const std::string& expected = target_.component.md5;
    if (expected.empty()) {
      // The installer takes a component without one unchecked, but never the application.
      if (target_.application) {
        add("digest", false, "the feed gives no sha512 for the application archive");
      } else {
        add("digest", true, "none in the feed, so the installer checks none");
      }
      co_return;
    }
    // 32 hexadecimal digits make an MD5; any other length is called SHA-512. This is only the word
    // for the messages.
    const std::string kind = expected.size() == 32 ? "MD5" : "SHA-512";
    const std::string computed = co_await install::feed_digest(download_.string(), expected);
    if (computed == expected) {
      add("digest", true, kind + " as in the feed");
    } else {
      add("digest", false,
          fmt::format("the feed says {} {}, the file's is {}", kind, expected, computed));
    }
  }

  // The archive must hold the application's folder and nothing beside it. This runs even after a
  // failed digest, unlike `layout()`.
  asio::awaitable<void> bundle() {
    const std::string wanted = options_.app_name + ".app";
    // The tool is waited for on the blocking pool: the workers drive the other files' transfers.
    const auto entries = co_await runtime::blocking(
        [this] { return util::list_archive(download_.string(), options_.tool_dir); });
    if (!entries) {
      add("bundle", false, "7z cannot list it: " + entries.error().message);
      co_return;
    }
    const auto top = util::top_level_names(*entries);
    // The count is tested first, so `front()` is read only when there is one name. An empty
    // archive fails here and is reported as holding "nothing".
    if (top.size() != 1 || top.front() != wanted) {
      std::string names;
      for (const auto& name : top)
        names += (names.empty() ? "" : ", ") + fmt::format("{:?}", name);
      add("bundle", false,
          fmt::format("holds {} at its top level, not {:?} alone",
                      names.empty() ? std::string("nothing") : names, wanted));
      co_return;
    }
    // The names alone do not tell a folder from a plain file called the same.
    if (!util::is_top_level_directory(*entries, wanted)) {
      add("bundle", false, fmt::format("{:?} at its top level is not a folder", wanted));
      co_return;
    }
    add("bundle", true, fmt::format("{:?} at its top level", wanted));
  }

  // What the installer checks before unpacking a component.
  asio::awaitable<void> layout() {
    const auto entries = co_await runtime::blocking(
        [this] { return util::list_archive(download_.string(), options_.tool_dir); });
    if (!entries) {
      add("layout", false, "7z cannot list it: " + entries.error().message);
      co_return;
    }
    // A value is the text of what is wrong; none means that the layout is good. The component's
    // role is the folder name expected.
    if (auto fault = install::component_layout_fault(*entries, target_.component.role)) {
      add("layout", false, *fault);
      co_return;
    }
    add("layout", true, fmt::format("the folder {:?} at its top level", target_.component.role));
  }

  Target target_;
  CheckOptions options_;
  // Written by `whole_file()`, read by the later checks, removed at the end of `run()`.
  fs::path download_;
  Clock::time_point deadline_;
  bool intact_ = false;  // the whole file arrived with the feed's size
  std::vector<CheckLine> lines_;
};

}  // namespace

// What is left is worked out anew at each call, so later requests get less: 12 minutes into a
// deadline of 30, a client may take 18.
Result<net::HttpClient> client_until(const CheckOptions& options, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The cast rounds towards zero, so less than a millisecond left counts as passed. A 0 must not
  // reach `total_timeout`, since curl takes 0 as no limit.
  if (left.count() <= 0) {
    return make_error("the deadline of " + seconds_text(options.deadline) + " has passed");
  }
  // This first client only supplies its settings; the one returned is built from them with the
  // total limit replaced. `options.timeout` stays the limit for connecting and for each piece.
  auto client = create_http_client(options.timeout);
  if (!client) return client.error();
  auto config = client->config();
  config.total_timeout = left;
  return net::HttpClient(std::move(config));
}

// The parameters are taken by value because a coroutine may still be running when the caller's own
// objects are gone.
asio::awaitable<std::vector<CheckLine>> check_file(Target target, CheckOptions options,
                                                   fs::path download) {
  FileCheck check(std::move(target), std::move(options), std::move(download));
  co_return co_await check.run();
}

}  // namespace orbinet::feed
