#include "download/download_file.h"

#include <algorithm>
#include <mutex>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "download/resume.h"
#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/runtime.h"
#include "support/small_disk.h"
#include "support/test_data.h"
#include "util/digest.h"

namespace orbinet::download {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::pattern;
using testing::RecordedRequest;
using testing::Reply;

struct Outcome {
  Result<std::string> path;
  std::string digest;
  std::vector<std::uint64_t> progress;  // the counts, in order
};

Outcome run_download(const std::string& url, const std::filesystem::path& dir,
                     std::chrono::milliseconds timeout = 3000ms, FileOptions options = {},
                     std::optional<net::SpeedFloor> floor = std::nullopt) {
  auto client = net::build_client({.connect_timeout = timeout,
                                   .read_timeout = timeout,
                                   .total_timeout = std::nullopt,
                                   .speed_floor = floor})
                    .value();
  return testing::block_on([](net::HttpClient c, std::string u, std::filesystem::path d,
                              FileOptions o) -> asio::awaitable<Outcome> {
    auto [tx, rx] = runtime::make_channel<Progress>();
    auto task = runtime::spawn(co_await asio::this_coro::executor,
                               download_file("part", u, c, d, {}, std::move(tx), o));
    std::vector<std::uint64_t> counts;
    while (auto p = co_await rx.recv())
      counts.push_back(p->bytes);
    auto joined = co_await task.join();
    const Result<DownloadedFile> file =
        joined ? std::move(*joined) : Result<DownloadedFile>(joined.error());
    if (!file) co_return Outcome{file.error(), "", std::move(counts)};
    co_return Outcome{file->path, file->digest, std::move(counts)};
  }(std::move(client), url, dir, options));
}

std::vector<std::string> ranges_asked(const HttpServer& server, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& r : server.requests(path))
    out.push_back(r.header("Range").value_or("none"));
  return out;
}

TEST(DownloadFile, ParallelRangesWriteTheWholeFileAtOnce) {
  // Long enough that a loaded machine (two test processes on two busy cores) still sends every
  // range before any answer comes; every answer waits that long.
  constexpr auto kFirstAnswer = 4s;
  HttpServer server;
  const auto content = pattern(70'000'000);
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  server.route("/files/Big.BIN",
               testing::serve_file(
                   content, {.tweak = [&](Reply& reply, const RecordedRequest&, std::size_t) {
                     const std::lock_guard lock(m);
                     arrivals.push_back(std::chrono::steady_clock::now());
                     reply.header_delay = kFirstAnswer;
                   }}));
  const testing::TempDir dir;
  const testing::LogCapture log;
  const auto out = run_download(server.url("/files/Big.BIN?t=1.0"), dir.path(), 5 * kFirstAnswer,
                                {.expected_size = content->size()});
  ASSERT_TRUE(out.path) << out.path.error().message;
  EXPECT_EQ(*out.path, (dir / "big.bin").string());
  EXPECT_TRUE(testing::read_file(dir / "big.bin") == *content);

  // The size is the feed's: the parts go out together, none waiting for the first one's answer
  // to learn it, so they may arrive in any order.
  auto asked = ranges_asked(server, "/files/Big.BIN");
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"bytes=0-23333333", "bytes=23333334-46666667",
                                             "bytes=46666668-69999999"}));
  // All were asked for before any answer came back.
  ASSERT_EQ(arrivals.size(), 3U);
  EXPECT_LT(arrivals.back() - arrivals.front(), kFirstAnswer);

  ASSERT_FALSE(out.progress.empty());
  EXPECT_TRUE(std::is_sorted(out.progress.begin(), out.progress.end()));
  EXPECT_EQ(out.progress.back(), content->size());

  const auto url = server.url("/files/Big.BIN?t=1.0");
  EXPECT_EQ(
      log.lines_with("start download part to").at(0),
      "[orbinet::download][INFO] start download part to \"" + (dir / "big.bin").string() + "\"");
  EXPECT_EQ(log.lines_with("total_size").at(0),
            "[orbinet::download][DEBUG] " + url +
                " total_size is: 70000000, parts is: 3, part_size is: 23333334");
  EXPECT_EQ(log.lines_with("start download " + url + " part:").size(), 3U);
  EXPECT_EQ(log.lines_with("end download " + url + " part: 46666668-69999999").size(), 1U);
}

// Each byte of a file crosses the wire once: the request that learns the file's size is the
// first one for its bytes, and its answer is read on, never abandoned.
TEST(DownloadFile, TheServerSendsEachByteOnce) {
  struct Case {
    std::string path;
    std::size_t size;
    std::uint64_t feed_size;  // 0: the feed gives none
  };
  const std::vector<Case> cases = {{"/single.bin", 6'000'000, 6'000'000},
                                   {"/single-unsized.bin", 6'000'000, 0},
                                   {"/parts.bin", 60'000'000, 60'000'000}};
  HttpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto content = pattern(c.size);
    server.route(c.path, testing::serve_file(content));
    const testing::TempDir dir;
    const auto out =
        run_download(server.url(c.path), dir.path(), 3000ms, {.expected_size = c.feed_size});
    ASSERT_TRUE(out.path) << out.path.error().message;
    EXPECT_TRUE(testing::read_file(*out.path) == *content);
    EXPECT_LE(server.bytes_sent(c.path), c.size + c.size / 100);
  }
}

// The digest taken as the bytes arrive is the digest of the file as it ends up on disk, however
// the bytes got there.
TEST(DownloadFile, TheDigestIsTheFinishedFilesWhateverTheWay) {
  constexpr std::size_t kBig = 60'000'000;
  constexpr std::size_t kSmall = 3'000'000;
  const auto big = pattern(kBig);
  const auto small = pattern(kSmall);
  const auto newer =
      std::make_shared<const std::string>(std::string(*small).replace(0, 5, "NEWER"));
  const std::string etag = "\"v1\"";
  struct Case {
    std::string name;
    testing::Handler handler;
    std::shared_ptr<const std::string> result;
    std::uint64_t feed_size;
    util::DigestKind kind;
    std::optional<std::pair<std::string, ResumeState>> left;  // what an earlier download left
  };
  // Two parts of 30 MB, each part-way.
  const auto parts_left =
      ResumeState{.url = "", .size = kBig, .validator = etag, .next = {12'000'000, 45'000'123}};
  const std::vector<Case> cases = {
      {"one stream", testing::serve_file(small), small, kSmall, util::DigestKind::kMd5, {}},
      {"in parts", testing::serve_file(big), big, kBig, util::DigestKind::kSha512, {}},
      {"in parts, no size from the feed",
       testing::serve_file(big),
       big,
       0,
       util::DigestKind::kMd5,
       {}},
      {"no size at all",
       testing::serve_file(small,
                           {.tweak = [](Reply& r, auto&, auto) { r.send_content_length = false; }}),
       small,
       0,
       util::DigestKind::kSha512,
       {}},
      {"ranges ignored",
       testing::serve_file(big, {.ignore_range = true}),
       big,
       kBig,
       util::DigestKind::kSha512,
       {}},
      {"continued in parts", testing::serve_file(big, {.etag = etag}), big, kBig,
       util::DigestKind::kSha512, std::pair{*big, parts_left}},
      // The first answer continues the old copy and breaks off; the next finds a new copy, which
      // a second round fetches whole.
      {"source changed while continued",
       [&](const RecordedRequest& req, std::size_t i) {
         if (i > 0) return testing::serve_file(newer, {.etag = "\"v2\""})(req, i);
         auto reply = testing::serve_file(small, {.etag = etag})(req, i);
         reply.break_after = 1000;
         return reply;
       },
       newer, kSmall, util::DigestKind::kMd5,
       std::pair{small->substr(0, 1'000'000),
                 ResumeState{.url = "", .size = kSmall, .validator = etag, .next = {1'000'000}}}},
  };
  HttpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/file.bin", c.handler);
    const testing::TempDir dir;
    // The cache keeps no credentials, and a continued file is still the same address's.
    const auto url = "http://user:pa%23ss@" + server.url("/file.bin").substr(7);
    if (c.left) {
      testing::write_file(dir / "file.bin", c.left->first);
      auto state = c.left->second;
      state.url = url;
      ASSERT_TRUE(write_resume_state(dir / "file.bin", state));
      EXPECT_EQ(testing::read_file(resume_file_of(dir / "file.bin")).find("pa%23ss"),
                std::string::npos);
    }
    const testing::LogCapture log;
    const auto out =
        run_download(url, dir.path(), 3000ms,
                     {.expected_size = c.feed_size, .verified = true, .digest = c.kind});
    ASSERT_TRUE(out.path) << out.path.error().message;
    ASSERT_TRUE(testing::read_file(dir / "file.bin") == *c.result);
    const auto path = (dir / "file.bin").string();
    EXPECT_EQ(out.digest, (c.kind == util::DigestKind::kMd5 ? util::calc_md5(path, false)
                                                            : util::calc_sha512(path, true))
                              .value());
    EXPECT_EQ(log.lines_with("bytes left to hash after the last byte").size(), 1U);
    if (c.left) {
      EXPECT_EQ(log.lines_with("continue download part from").size(), 1U);
    }
  }
}

// The broken part asks again from where it stopped; bytes already written are not fetched or
// counted twice.
TEST(DownloadFile, ResumesABrokenOrStalledPartAtTheOffsetReached) {
  HttpServer server;
  const auto content = pattern(5000);
  server.route("/broken.7z",
               testing::serve_file(content, {.tweak = [](Reply& r, auto&, std::size_t i) {
                                     if (i == 0) r.break_after = 1000;
                                   }}));
  server.route("/stalled.7z",
               testing::serve_file(content, {.tweak = [](Reply& r, auto&, std::size_t i) {
                                     if (i == 0) {
                                       r.stall_after = 100;
                                       r.stall_for = 2500ms;
                                     }
                                   }}));
  const testing::TempDir dir;
  const testing::LogCapture log;

  const auto broken = run_download(server.url("/broken.7z"), dir.path());
  ASSERT_TRUE(broken.path) << broken.path.error().message;
  EXPECT_EQ(ranges_asked(server, "/broken.7z"),
            (std::vector<std::string>{"none", "bytes=1000-4999"}));
  EXPECT_EQ(
      log.lines_with("part retries")
          .at(0)
          .rfind("[orbinet::download][INFO] part retries 1, offset 1000, download error: ", 0),
      0U);
  EXPECT_EQ(broken.progress.back(), 5000U);
  EXPECT_TRUE(testing::read_file(dir / "broken.7z") == *content);

  const auto stalled = run_download(server.url("/stalled.7z"), dir.path(), 1000ms);
  ASSERT_TRUE(stalled.path) << stalled.path.error().message;
  EXPECT_EQ(ranges_asked(server, "/stalled.7z"),
            (std::vector<std::string>{"none", "bytes=100-4999"}));
  EXPECT_EQ(
      log.lines_with("part retries 1, offset 100, download error: operation timed out").size(), 1U);
  EXPECT_TRUE(testing::read_file(dir / "stalled.7z") == *content);
}

// Only the bytes asked for are written: a server that ignores Range must not damage the file,
// and one that sends too much is cut at the range's end.
TEST(DownloadFile, AnswersOutsideTheRangeAreNeverWritten) {
  HttpServer server;
  const auto big = pattern(60'000'000);
  const auto small = pattern(3000);
  server.route("/ignores.bin", testing::serve_file(big, {.ignore_range = true}));
  server.route("/small-ignores.bin", testing::serve_file(small, {.ignore_range = true}));
  server.route("/too-much.bin",
               testing::serve_file(small, {.tweak = [](Reply& r, auto&, std::size_t i) {
                                     if (i == 0) {
                                       r.break_after = 1000;
                                     } else {
                                       r.body += "TRAILING GARBAGE";
                                     }
                                   }}));
  const testing::TempDir dir;
  const testing::LogCapture log;

  // A server that ignores ranges gets one stream for the whole file, once its answers to the
  // parts (all asked for at once, the size being known) have shown it.
  const auto ignored =
      run_download(server.url("/ignores.bin"), dir.path(), 3000ms, {.expected_size = big->size()});
  ASSERT_TRUE(ignored.path) << ignored.path.error().message;
  EXPECT_TRUE(testing::read_file(dir / "ignores.bin") == *big);
  auto asked = ranges_asked(server, "/ignores.bin");
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked,
            (std::vector<std::string>{"bytes=0-29999999", "bytes=30000000-59999999", "none"}));
  EXPECT_GE(log.lines_with("answers a range with the whole file").size(), 1U);
  // Each of the turned-away answers is abandoned early, not read to its end.
  EXPECT_LT(server.bytes_sent("/ignores.bin"), 2 * big->size());

  // One part covering the whole file may take a plain 200.
  const auto whole = run_download(server.url("/small-ignores.bin"), dir.path());
  ASSERT_TRUE(whole.path) << whole.path.error().message;
  EXPECT_TRUE(testing::read_file(dir / "small-ignores.bin") == *small);

  const auto cut = run_download(server.url("/too-much.bin"), dir.path());
  ASSERT_TRUE(cut.path) << cut.path.error().message;
  EXPECT_TRUE(testing::read_file(dir / "too-much.bin") == *small);
  EXPECT_EQ(cut.progress.back(), 3000U);
}

TEST(DownloadFile, SizesAndFailures) {
  HttpServer server;
  server.route("/one.bin", testing::serve_file(std::make_shared<const std::string>("x")));
  const auto content = pattern(4000);
  server.route("/unsized.bin",
               testing::serve_file(content, {.tweak = [](Reply& r, auto& req, auto) {
                                     if (!req.header("Range")) {
                                       r.send_content_length = false;
                                     }
                                   }}));
  server.route(
      "/always-breaks.bin",
      testing::serve_file(content, {.tweak = [](Reply& r, auto&, auto) { r.break_after = 10; }}));
  server.route("/lies.bin", testing::serve_file(content, {.tweak = [](Reply& r, auto& req, auto) {
                                                  if (req.header("Range")) return;
                                                  r.content_length = 5000;
                                                  r.close_after = true;
                                                }}));
  const testing::TempDir dir;
  const testing::LogCapture log;

  ASSERT_TRUE(run_download(server.url("/one.bin"), dir.path()).path);

  // The first answer announces more than the server has: the file cannot be completed.
  const auto lies = run_download(server.url("/lies.bin"), dir.path());
  ASSERT_FALSE(lies.path);
  // What the last attempt met says why.
  EXPECT_EQ(lies.path.error().message, "the server answered 416 Range Not Satisfiable");
  // The short answer is asked again from where it ended; the server's 416 to that is final.
  EXPECT_EQ(ranges_asked(server, "/lies.bin"),
            (std::vector<std::string>{"none", "bytes=4000-4999"}));
  EXPECT_EQ(ranges_asked(server, "/one.bin"), (std::vector<std::string>{"none"}));

  const auto unsized = run_download(server.url("/unsized.bin"), dir.path());
  ASSERT_TRUE(unsized.path) << unsized.path.error().message;
  EXPECT_EQ(ranges_asked(server, "/unsized.bin"), (std::vector<std::string>{"none"}));
  EXPECT_TRUE(testing::read_file(dir / "unsized.bin") == *content);

  // Known size, but every attempt of the part breaks: the short file is not a download.
  const auto short_file = run_download(server.url("/always-breaks.bin"), dir.path());
  ASSERT_FALSE(short_file.path);
  EXPECT_TRUE(
      short_file.path.error().message.starts_with("the connection to 127.0.0.1 broke off ("))
      << short_file.path.error().message;
  EXPECT_EQ(server.requests("/always-breaks.bin").size(), 3U);
  EXPECT_EQ(log.lines_with("part retries 3, offset 30, download error").size(), 1U);

  const auto missing = run_download(server.url("/missing.bin"), dir.path());
  ASSERT_FALSE(missing.path);
  EXPECT_EQ(missing.path.error().message, "the server answered 404 Not Found");
  EXPECT_EQ(server.requests("/missing.bin").size(), 1U);  // not asked again after a 404

  const auto unreachable = run_download("http://127.0.0.1:1/x.bin", dir.path());
  ASSERT_FALSE(unreachable.path);
  EXPECT_TRUE(unreachable.path.error().message.starts_with("127.0.0.1 could not be reached ("))
      << unreachable.path.error().message;
  EXPECT_EQ(log.lines_with("get total size error http://127.0.0.1:1/x.bin, retries: ").size(), 3U);

  EXPECT_FALSE(run_download(server.url("/"), dir.path()).path);  // no file name
}

// A cache that fills from its origin in order (Varnish, many CDNs) answers every part at once
// but sends a later part's bytes only once it has them: a part held back while its siblings
// arrive from the same server is waiting, not stalled, and neither the read timeout nor the
// speed floor cuts it.
TEST(DownloadFile, APartHeldBackWhileItsSiblingsArriveIsNotCut) {
  HttpServer server;
  const auto content = pattern(70'000'000);
  server.route("/big.bin",
               testing::serve_file(
                   content, {.tweak = [](Reply& r, const RecordedRequest& request, std::size_t i) {
                     if (i >= 3) return;
                     if (request.header("Range").value_or("").starts_with("bytes=0-")) {
                       // The cache's prefix: at least 1.8 s for the first part.
                       r.drip_bytes = std::size_t{256} << 10U;
                       r.drip_interval = 20ms;
                     } else {
                       // Past the prefix: the head at once, the bytes once the cache has them.
                       r.stall_after = 0;
                       r.stall_for = 2500ms;
                     }
                   }}));
  const testing::TempDir dir;
  const testing::LogCapture log;
  const auto out =
      run_download(server.url("/big.bin"), dir.path(), 1000ms, {.expected_size = content->size()},
                   net::SpeedFloor{.bytes_per_second = 1024, .window = 1s});
  ASSERT_TRUE(out.path) << out.path.error().message;
  EXPECT_TRUE(testing::read_file(dir / "big.bin") == *content);
  EXPECT_EQ(server.requests("/big.bin").size(), 3U);  // no part was cut and asked again
  EXPECT_TRUE(log.lines_with("part retries").empty());
}

// A server that asks for time (429, 503 with Retry-After, as nginx's limit_req or a CDN under
// load answers) gets it, bounded, before the file is asked for again; one that keeps asking ends
// the download with what it answered.
TEST(DownloadFile, AServerThatAsksForTimeGetsIt) {
  const auto content = pattern(5000);
  const struct {
    const char* what;
    int status;
    const char* retry_after;  // "" for none
    std::size_t refusals;     // answers before the file
    bool downloaded;
    std::vector<std::chrono::milliseconds> low, high;  // each wait's bounds
  } kCases[] = {
      {"503, 7 s", 503, "7", 2, true, {7s, 7s}, {7s, 7s}},
      {"429 for ever, no Retry-After", 429, "", 99, false, {500ms, 1000ms}, {1000ms, 2000ms}},
      {"a year", 503, "31536000", 1, true, {30s}, {30s}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    HttpServer server;
    server.route("/f.bin",
                 testing::serve_file(
                     content, {.tweak = [&c](Reply& r, const RecordedRequest&, std::size_t i) {
                       if (i >= c.refusals) return;
                       r.status = c.status;
                       if (*c.retry_after != '\0') {
                         r.headers.emplace_back("Retry-After", c.retry_after);
                       }
                     }}));
    const testing::TempDir dir;
    const testing::RecordedPauses pauses;
    const auto out =
        run_download(server.url("/f.bin"), dir.path(), 3000ms, {.expected_size = content->size()});
    EXPECT_EQ(static_cast<bool>(out.path), c.downloaded);
    if (!c.downloaded) {
      EXPECT_EQ(out.path.error().message, "the server answered 429 Too Many Requests");
      EXPECT_EQ(server.requests("/f.bin").size(), 3U);
    }
    const auto waits = pauses.waits();
    ASSERT_EQ(waits.size(), c.low.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_GE(waits[i], c.low[i]) << i;
      EXPECT_LE(waits[i], c.high[i]) << i;
    }
  }
}

// A file fetched in parts has its space reserved first: a disk too small for it says so, with
// the system's reason, before any part but the first is asked for.
TEST(DownloadFile, ADiskTooSmallFailsBeforeAnyPartIsFetched) {
  const testing::TempDir dir;
  const testing::SmallDisk disk(dir / "small");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.why();
  HttpServer server;
  server.route("/big.bin", testing::serve_file(pattern(60'000'000)));
  const auto out = run_download(server.url("/big.bin"), dir / "small");
  ASSERT_FALSE(out.path);
  EXPECT_EQ(out.path.error().message,
            "cannot write \"" + (dir / "small/big.bin").string() + "\": No space left on device");
  EXPECT_EQ(ranges_asked(server, "/big.bin"), std::vector<std::string>{"none"});
}

TEST(DownloadFile, AClosedProgressQueueEndsTheDownload) {
  HttpServer server;
  server.route("/f.bin", testing::serve_file(pattern(1000)));
  const testing::TempDir dir;
  auto client = net::build_client({}).value();
  const auto result =
      testing::block_on([](net::HttpClient c, std::string u,
                           std::filesystem::path d) -> asio::awaitable<Result<DownloadedFile>> {
        auto [tx, rx] = runtime::make_channel<Progress>();
        { auto gone = std::move(rx); }
        co_return co_await download_file("f", u, c, d, {}, std::move(tx));
      }(client, server.url("/f.bin"), dir.path()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "channel closed");
}

}  // namespace
}  // namespace orbinet::download
