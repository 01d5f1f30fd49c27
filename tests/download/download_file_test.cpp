#include "download/download_file.h"

#include <algorithm>
#include <mutex>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/runtime.h"
#include "support/small_disk.h"
#include "support/test_data.h"

namespace orbinet::download {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::pattern;
using testing::RecordedRequest;
using testing::Reply;

struct Outcome {
  Result<std::string> path;
  std::vector<std::uint64_t> progress;  // the counts, in order
};

Outcome run_download(const std::string& url, const std::filesystem::path& dir,
                     std::chrono::milliseconds timeout = 3000ms) {
  auto client = net::build_client({.connect_timeout = timeout, .read_timeout = timeout}).value();
  return testing::block_on(
      [](net::HttpClient c, std::string u, std::filesystem::path d) -> asio::awaitable<Outcome> {
        auto [tx, rx] = runtime::make_channel<Progress>();
        auto task = runtime::spawn(co_await asio::this_coro::executor,
                                   download_file("part", u, c, d, {}, std::move(tx)));
        std::vector<std::uint64_t> counts;
        while (auto p = co_await rx.recv())
          counts.push_back(p->bytes);
        auto joined = co_await task.join();
        co_return Outcome{joined ? std::move(*joined) : Result<std::string>(joined.error()),
                          std::move(counts)};
      }(std::move(client), url, dir));
}

std::vector<std::string> ranges_asked(const HttpServer& server, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& r : server.requests(path))
    out.push_back(r.header("Range").value_or("none"));
  return out;
}

TEST(DownloadFile, ParallelRangesWriteTheWholeFileAtOnce) {
  // Long enough that a loaded machine (two test processes on two busy cores) still sends every
  // range before any answer comes.
  constexpr auto kFirstAnswer = 4s;
  HttpServer server;
  const auto content = pattern(70'000'000);
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  server.route("/files/Big.BIN",
               testing::serve_file(
                   content, {.tweak = [&](Reply& reply, const RecordedRequest& req, std::size_t) {
                     if (!req.header("Range")) return;
                     const std::lock_guard lock(m);
                     arrivals.push_back(std::chrono::steady_clock::now());
                     reply.header_delay = kFirstAnswer;
                   }}));
  const testing::TempDir dir;
  const testing::LogCapture log;
  const auto out = run_download(server.url("/files/Big.BIN?t=1.0"), dir.path(), 5 * kFirstAnswer);
  ASSERT_TRUE(out.path) << out.path.error().message;
  EXPECT_EQ(*out.path, (dir / "big.bin").string());
  EXPECT_TRUE(testing::read_file(dir / "big.bin") == *content);

  // The probe first; the three ranges go out together, so they may arrive in any order.
  auto asked = ranges_asked(server, "/files/Big.BIN");
  ASSERT_FALSE(asked.empty());
  std::sort(asked.begin() + 1, asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"none", "bytes=0-23333333", "bytes=23333334-46666667",
                                             "bytes=46666668-69999999"}));
  // All three ranges were asked for before the first answer came back.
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

// The broken part asks again from where it stopped; bytes already written are not fetched or
// counted twice.
TEST(DownloadFile, ResumesABrokenOrStalledPartAtTheOffsetReached) {
  HttpServer server;
  const auto content = pattern(5000);
  server.route("/broken.7z",
               testing::serve_file(content, {.tweak = [](Reply& r, auto&, std::size_t i) {
                                     if (i == 1) r.break_after = 1000;
                                   }}));
  server.route("/stalled.7z",
               testing::serve_file(content, {.tweak = [](Reply& r, auto&, std::size_t i) {
                                     if (i == 1) {
                                       r.stall_after = 100;
                                       r.stall_for = 2500ms;
                                     }
                                   }}));
  const testing::TempDir dir;
  const testing::LogCapture log;

  const auto broken = run_download(server.url("/broken.7z"), dir.path());
  ASSERT_TRUE(broken.path) << broken.path.error().message;
  EXPECT_EQ(ranges_asked(server, "/broken.7z"),
            (std::vector<std::string>{"none", "bytes=0-4999", "bytes=1000-4999"}));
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
            (std::vector<std::string>{"none", "bytes=0-4999", "bytes=100-4999"}));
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
                                     if (i > 0) r.body += "TRAILING GARBAGE";
                                   }}));
  const testing::TempDir dir;
  const testing::LogCapture log;

  // A server that ignores ranges gets one stream for the whole file, after its first answers.
  const auto ignored = run_download(server.url("/ignores.bin"), dir.path());
  ASSERT_TRUE(ignored.path) << ignored.path.error().message;
  EXPECT_TRUE(testing::read_file(dir / "ignores.bin") == *big);
  const auto asked = ranges_asked(server, "/ignores.bin");
  ASSERT_LE(asked.size(), 5U);  // probe, the two parts' first requests, probe, one stream
  EXPECT_EQ(asked.back(), "bytes=0-59999999");
  EXPECT_EQ(log.lines_with("answers a range with the whole file").size(), asked.size() - 3);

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
  server.route("/always-breaks.bin",
               testing::serve_file(content, {.tweak = [](Reply& r, auto& req, auto) {
                                     if (req.header("Range")) r.break_after = 10;
                                   }}));
  server.route("/lies.bin", testing::serve_file(content, {.tweak = [](Reply& r, auto& req, auto) {
                                                  if (!req.header("Range")) r.content_length = 5000;
                                                }}));
  const testing::TempDir dir;
  const testing::LogCapture log;

  ASSERT_TRUE(run_download(server.url("/one.bin"), dir.path()).path);

  // The probe announces more than the server has: the file cannot be completed.
  const auto lies = run_download(server.url("/lies.bin"), dir.path());
  ASSERT_FALSE(lies.path);
  EXPECT_EQ(lies.path.error().message, "download error");
  // Each short answer is asked again from where it ended, until the attempts run out.
  EXPECT_EQ(
      ranges_asked(server, "/lies.bin"),
      (std::vector<std::string>{"none", "bytes=0-4999", "bytes=4000-4999", "bytes=4000-4999"}));
  EXPECT_EQ(ranges_asked(server, "/one.bin"), (std::vector<std::string>{"none", "bytes=0-"}));

  const auto unsized = run_download(server.url("/unsized.bin"), dir.path());
  ASSERT_TRUE(unsized.path) << unsized.path.error().message;
  EXPECT_EQ(ranges_asked(server, "/unsized.bin"), (std::vector<std::string>{"none", "bytes=0-"}));
  EXPECT_TRUE(testing::read_file(dir / "unsized.bin") == *content);

  // Known size, but every attempt of the part breaks: the short file is not a download.
  const auto short_file = run_download(server.url("/always-breaks.bin"), dir.path());
  ASSERT_FALSE(short_file.path);
  EXPECT_EQ(short_file.path.error().message, "download error");
  EXPECT_EQ(server.requests("/always-breaks.bin").size(), 4U);
  EXPECT_EQ(log.lines_with("part retries 3, offset 30, download error").size(), 1U);

  const auto missing = run_download(server.url("/missing.bin"), dir.path());
  ASSERT_FALSE(missing.path);
  EXPECT_EQ(missing.path.error().message, "download error");
  EXPECT_EQ(server.requests("/missing.bin").size(), 1U);  // no part request after a 404 probe

  const auto unreachable = run_download("http://127.0.0.1:1/x.bin", dir.path());
  ASSERT_FALSE(unreachable.path);
  EXPECT_EQ(log.lines_with("get total size error http://127.0.0.1:1/x.bin, retries: ").size(), 3U);

  EXPECT_FALSE(run_download(server.url("/"), dir.path()).path);  // no file name
}

// A file fetched in parts has its space reserved first: a disk too small for it says so, with
// the system's reason, before any part is asked for.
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
                           std::filesystem::path d) -> asio::awaitable<Result<std::string>> {
        auto [tx, rx] = runtime::make_channel<Progress>();
        { auto gone = std::move(rx); }
        co_return co_await download_file("f", u, c, d, {}, std::move(tx));
      }(client, server.url("/f.bin"), dir.path()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "channel closed");
}

}  // namespace
}  // namespace orbinet::download
