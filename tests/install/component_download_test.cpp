#include "install/component_download.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "download/resume.h"
#include "runtime/blocking.h"
#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "support/archives.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/release.h"
#include "support/runtime.h"
#include "support/test_data.h"
#include "util/extract.h"

namespace orbinet::install {
namespace {

using namespace std::chrono_literals;
using testing::Digest;
using testing::digest_of;
using testing::HttpServer;
using testing::Reply;

namespace asio = boost::asio;

// Runs component downloads side by side, as the pipeline does, draining their progress.
std::vector<LocalComponent> download_all(std::vector<parser::Component> components,
                                         const std::filesystem::path& dir,
                                         const std::string& alternate) {
  // Inputs come in as arguments rather than captures: a coroutine keeps its parameters in its own
  // frame, while captures stay in the lambda object, which may be gone when the coroutine resumes.
  return testing::block_on([](std::vector<parser::Component> cs, std::filesystem::path d,
                              std::string alt) -> asio::awaitable<std::vector<LocalComponent>> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = runtime::make_channel<download::Progress>();
    std::vector<runtime::Task<LocalComponent>> tasks;
    for (auto& c : cs)
      tasks.push_back(
          runtime::spawn(ex, download_componment(c, d, alt, {}, tx, {.timeout = 2000ms})));
    { auto gone = std::move(tx); }
    // Progress is thrown away; the loop only waits for the channel to close. That is why this
    // coroutine's own sender is dropped just above: while it lived, the channel would stay open
    // after the last download had ended.
    while (co_await rx.recv()) {
    }
    // Joined in the order given, not the order finished, so out[i] belongs to the i-th component
    // and the tests can index the results.
    std::vector<LocalComponent> out;
    for (auto& t : tasks)
      out.push_back((co_await t.join()).value());
    co_return out;
  }(std::move(components), dir, alternate));
}

class ComponentDownload : public ::testing::Test {
 protected:
  HttpServer server_;
  testing::TempDir cache_;
  testing::LogCapture log_;
  // Both bodies are 11 bytes long, so the size cannot tell them apart and only a digest can.
  std::shared_ptr<const std::string> a_ = std::make_shared<const std::string>("component A");
  std::shared_ptr<const std::string> b_ = std::make_shared<const std::string>("component B");

  std::string alternate() const { return server_.url("/backup/latest-mac.yml"); }
  // Puts a one-component feed at the address alternate() returns. Only role and md5 matter to the
  // callers; version, url and size are filler that does not match the real file. Both arguments go
  // into the YAML unquoted, so they must be plain words or hex digits.
  void serve_backup(const std::string& role, const std::string& md5) {
    server_.route("/backup/latest-mac.yml",
                  testing::serve_reply(
                      {.body = "version: 1\nfiles: [{url: i.dmg, sha512: x, size: 1}]\n"
                               "componments:\n  - {role: " +
                               role + ", version: 1, url: x.7z, md5: " + md5 + ", size: 1}\n"}));
  }
};

TEST_F(ComponentDownload, AllAtOnceWithDigestRulesAndTheCacheBustingQuery) {
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> firsts;
  const testing::FileOptions slow_first{.tweak = [&](Reply& r, auto&, std::size_t i) {
    if (i > 0) return;  // each file's first request
    const std::lock_guard lock(m);
    firsts.push_back(std::chrono::steady_clock::now());
    r.header_delay = 400ms;
  }};
  // Each component has a file of its own, as in a real feed.
  for (const auto* name : {"/c/u.7z", "/c/x.7z", "/c/up.7z"}) {
    server_.route(name, testing::serve_file(a_, slow_first));
  }
  server_.route("/c/i.dmg", testing::serve_file(b_, slow_first));
  const auto md5_a = digest_of(*a_, Digest::kMd5);
  std::string upper = md5_a;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const auto results = download_all(
      {{"unchecked", "1.2.3", server_.url("/c/u.7z"), "", 11},
       {"checked", "1.2.3", server_.url("/c/x.7z"), md5_a, 11},
       {"installer", "9", server_.url("/c/i.dmg"), digest_of(*b_, Digest::kSha512), 11},
       {"upper", "1.2.3", server_.url("/c/up.7z"), upper, 11}},
      cache_.path(), alternate());

  // The four files' first requests came in before any of them was answered.
  ASSERT_GE(firsts.size(), 4U);
  EXPECT_LT(firsts[3] - firsts[0], 300ms);

  // Each component downloads into a folder of its own, named after its role.
  EXPECT_EQ(results[0],
            (LocalComponent{"unchecked", "1.2.3", 11, "", (cache_ / "unchecked/u.7z").string()}));
  EXPECT_EQ(results[1],
            (LocalComponent{"checked", "1.2.3", 11, md5_a, (cache_ / "checked/x.7z").string()}));
  // SHA-512 in base64, 88 characters
  EXPECT_EQ(results[2].path, (cache_ / "installer/i.dmg").string());
  EXPECT_EQ(results[3].path, std::nullopt);
  EXPECT_EQ(results[3].md5, upper);
  ASSERT_TRUE(results[3].failure);
  EXPECT_EQ(results[3].failure->kind, ErrorKind::kDigest);
  EXPECT_EQ(results[3].file, "up.7z");

  for (const auto& r : server_.requests("/c/up.7z"))
    EXPECT_EQ(r.query, "t=1.2.3");
  EXPECT_EQ(server_.requests("/c/up.7z").size(), 3U);  // three downloads, one request each
  EXPECT_EQ(log_.lines_with("upper md5 not match: " + md5_a + " != " + upper).size(), 3U);
  EXPECT_EQ(log_.lines_with("try download 3/3 upper").size(), 1U);
  EXPECT_EQ(log_.lines_with("[orbinet][INFO] start download component checked 1.2.3, url: " +
                            server_.url("/c/x.7z") + " md5: " + md5_a)
                .size(),
            1U);
  EXPECT_EQ(log_.lines_with("[orbinet][INFO] end download component").size(), 4U);
}

// Feed says A; the first two downloads both give B: the backup feed is asked once, says B, and
// the third download is held to B.
TEST_F(ComponentDownload, SameWrongDigestTwiceAsksTheBackupFeed) {
  // 32 characters, the form of an MD5, so the MD5 of the file is what it is compared with.
  const std::string feed_md5 = "0123456789abcdef0123456789abcdef";
  const auto md5_b = digest_of(*b_, Digest::kMd5);
  server_.route("/c/x.7z", testing::serve_file(b_));
  serve_backup("node", md5_b);
  const auto r = download_all({{"node", "1", server_.url("/c/x.7z"), feed_md5, 11}}, cache_.path(),
                              alternate());
  // The result carries the backup's digest, the one the file was finally checked against, and
  // still has the size from the first feed (11, not the backup's 1).
  EXPECT_EQ(r[0], (LocalComponent{"node", "1", 11, md5_b, (cache_ / "node/x.7z").string()}));
  EXPECT_EQ(server_.requests("/backup/latest-mac.yml").size(), 1U);
  // Two mismatches and not three: the third download brings the same bytes, but by then md5_b is
  // the expected digest.
  EXPECT_EQ(
      log_.lines_with("[orbinet][INFO] node md5 not match: " + md5_b + " != " + feed_md5).size(),
      2U);
  EXPECT_EQ(log_.lines_with("[orbinet][INFO] node get md5 from alternate url: " + md5_b).size(),
            1U);
}

// B then C: two different wrong digests, no lookup; the third download is still held to A.
TEST_F(ComponentDownload, DifferentWrongDigestsDoNotAskTheBackupFeed) {
  const std::string feed_md5 = "0123456789abcdef0123456789abcdef";
  std::vector<std::shared_ptr<const std::string>> bodies = {
      b_, std::make_shared<const std::string>("component C"), b_};
  std::size_t served = 0;
  server_.route("/c/x.7z", [&](const testing::RecordedRequest& req, std::size_t i) {
    served = i;
    return testing::serve_file(bodies[i])(req, 0);
  });
  serve_backup("node", "whatever");
  const auto r = download_all({{"node", "1", server_.url("/c/x.7z"), feed_md5, 11}}, cache_.path(),
                              alternate());
  EXPECT_EQ(r[0].path, std::nullopt);
  EXPECT_EQ(r[0].md5, feed_md5);
  EXPECT_EQ(served, 2U);  // three downloads, one request each
  EXPECT_TRUE(server_.requests("/backup/latest-mac.yml").empty());
  EXPECT_EQ(log_.lines_with("not match").size(), 3U);
}

TEST_F(ComponentDownload, FailuresEndWithoutAPath) {
  serve_backup("other", "x");
  const auto failed =
      download_all({{"gone", "1", server_.url("/missing.7z"), "", 1}}, cache_.path(), alternate());
  EXPECT_EQ(failed[0].path, std::nullopt);
  // A 404 is not asked three times.
  EXPECT_EQ(log_.lines_with("[orbinet][ERROR] Failed to download 1/3 " +
                            server_.url("/missing.7z") + ": the server answered 404 Not Found")
                .size(),
            1U);
  EXPECT_EQ(server_.requests("/missing.7z").size(), 1U);

  const testing::ScopedEnv proxy("HTTP_PROXY", "");
  const auto no_client =
      download_all({{"noclient", "1", server_.url("/c/x.7z"), "", 1}}, cache_.path(), alternate());
  EXPECT_EQ(no_client[0].path, std::nullopt);
  const auto lines = log_.lines();
  const auto start = std::find(lines.begin(), lines.end(),
                               "[orbinet][INFO] start download component noclient 1, url: " +
                                   server_.url("/c/x.7z") + " md5: ");
  ASSERT_NE(start, lines.end());
  EXPECT_EQ(*(start + 1), "[orbinet][INFO] use http proxy: ");
  EXPECT_TRUE((start + 2)->starts_with("[orbinet][ERROR] Failed to build request client: "));
  EXPECT_EQ(*(start + 3), "[orbinet][INFO] end download component noclient");
}

// What an earlier attempt or run left in the cache decides what is fetched: the server's request
// log shows only the missing bytes asked for, or the whole file where nothing can be trusted.
TEST_F(ComponentDownload, ACachedFileIsReusedContinuedOrFetchedAgain) {
  constexpr std::size_t kSize = 200'000;
  constexpr std::size_t kHave = 70'000;
  const auto content = testing::pattern(kSize);
  const auto md5 = digest_of(*content, Digest::kMd5);
  const std::string etag = "\"v1\"";
  const std::string date = "Tue, 01 Apr 2025 10:00:00 GMT";
  const auto url = server_.url("/c/x.7z");
  const std::string address = url + "?t=1";
  std::string flipped = *content;
  flipped[kHave] = static_cast<char>(flipped[kHave] ^ 1);

  struct Case {
    std::string name;
    std::string left;  // the file in the cache
    std::optional<download::ResumeState> state;
    testing::FileOptions server;
    std::vector<std::string> ranges;  // each request's Range, "-" for none
    std::string if_range;             // on the last request
  };
  const auto partial = [&](std::string validator, std::uint64_t next) {
    return download::ResumeState{
        .url = address, .size = kSize, .validator = std::move(validator), .next = {next}};
  };
  const std::string rest = "bytes=70000-199999";
  // A file fetched as one part is asked for whole, with no Range: a shared cache can serve that.
  const std::string whole = "-";
  const std::vector<Case> cases = {
      {"whole and right", *content, std::nullopt, {.etag = etag}, {}, ""},
      {"right size, one byte flipped", flipped, std::nullopt, {.etag = etag}, {whole}, ""},
      {"partial, same ETag",
       content->substr(0, kHave),
       partial(etag, kHave),
       {.etag = etag},
       {rest},
       etag},
      {"partial, same Last-Modified",
       content->substr(0, kHave),
       partial(date, kHave),
       {.last_modified = date},
       {rest},
       date},
      // If-Range finds another copy: the answer is the whole new one, taken as it comes.
      {"partial, new ETag",
       content->substr(0, kHave),
       partial(etag, kHave),
       {.etag = "\"v2\""},
       {rest},
       etag},
      {"partial, no validator now",
       content->substr(0, kHave),
       partial(etag, kHave),
       {},
       {rest},
       etag},
      {"partial, continued bytes spoilt",
       flipped.substr(0, kHave + 1),
       partial(etag, kHave + 1),
       {.etag = etag},
       {"bytes=70001-199999", whole},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir cache;
    std::filesystem::create_directories(cache / "node");
    testing::write_file(cache / "node/x.7z", c.left);
    if (c.state) {
      ASSERT_TRUE(download::write_resume_state(cache / "node/x.7z", *c.state));
    }
    server_.route("/c/x.7z", testing::serve_file(content, c.server));
    const auto before = server_.requests("/c/x.7z").size();
    const auto r = download_all({{"node", "1", url, md5, kSize}}, cache.path(), alternate());
    EXPECT_EQ(r[0].path, (cache / "node/x.7z").string());
    EXPECT_EQ(testing::read_file(cache / "node/x.7z"), *content);
    EXPECT_FALSE(std::filesystem::exists(download::resume_file_of(cache / "node/x.7z")));
    const auto requests = server_.requests("/c/x.7z");
    std::vector<std::string> ranges;
    for (auto i = before; i < requests.size(); ++i)
      ranges.push_back(requests[i].header("Range").value_or("-"));
    EXPECT_EQ(ranges, c.ranges);
    if (!c.ranges.empty()) {
      EXPECT_EQ(requests.back().header("If-Range").value_or(""), c.if_range);
    }
  }
  EXPECT_EQ(log_.lines_with("[orbinet][INFO] node already downloaded: ").size(), 1U);
  EXPECT_EQ(log_.lines_with("node in the cache does not match").size(), 1U);
}

// An attempt that ran out of retries leaves its bytes for the next attempt, which asks only for
// the rest.
TEST_F(ComponentDownload, TheNextAttemptContinuesWhereTheLastStopped) {
  constexpr std::size_t kSize = 100'000;
  const auto content = testing::pattern(kSize);
  server_.route(
      "/c/x.7z",
      testing::serve_file(content, {.etag = "\"v1\"", .tweak = [](Reply& r, auto&, std::size_t i) {
                                      if (i <= 2) r.break_after = 1000;
                                    }}));
  const auto r = download_all(
      {{"node", "1", server_.url("/c/x.7z"), digest_of(*content, Digest::kMd5), kSize}},
      cache_.path(), alternate());
  EXPECT_EQ(r[0].path, (cache_ / "node/x.7z").string());
  std::vector<std::string> ranges;
  for (const auto& req : server_.requests("/c/x.7z"))
    ranges.push_back(req.header("Range").value_or("-") + " " + req.header("If-Range").value_or(""));
  EXPECT_EQ(ranges, (std::vector<std::string>{"- ", "bytes=1000-99999 ", "bytes=2000-99999 ",
                                              "bytes=3000-99999 \"v1\""}));
  EXPECT_EQ(log_.lines_with("continue download node from 3000 of 100000 bytes").size(), 1U);
}

// A range of an encoded body cannot be decoded from its middle: the part refuses it, whatever
// its Content-Range says, and names the encoding.
TEST_F(ComponentDownload, AnEncodedRangeIsRefused) {
  constexpr std::size_t kSize = 100'000;
  const auto content = testing::pattern(kSize);
  server_.route(
      "/c/x.7z",
      testing::serve_file(content, {.etag = "\"v1\"", .tweak = [](Reply& r, auto&, std::size_t i) {
                                      if (i == 0) r.break_after = 1000;
                                      if (i > 0) r.headers.emplace_back("Content-Encoding", "gzip");
                                    }}));
  const auto r = download_all(
      {{"node", "1", server_.url("/c/x.7z"), digest_of(*content, Digest::kMd5), kSize}},
      cache_.path(), alternate());
  EXPECT_FALSE(r[0].path);
  EXPECT_FALSE(log_.lines_with("the server sends part of http://").empty());
  EXPECT_FALSE(log_.lines_with("with the content encoding gzip, which the installer did not ask "
                               "for and cannot decode from its middle")
                   .empty());
}

// The blocking work of an install, repeated until `stop`: digests of a large file (MD5 and
// SHA-512 in turn) or unpacking a large archive, the way the pipeline runs it. The rounds that
// worked.
asio::awaitable<int> digest_rounds(std::string file,
                                   std::shared_ptr<const std::atomic<bool>> stop) {
  // Caps the work so that the loop ends even if stop is never set. The flag is read between rounds
  // only, so a round already begun is finished first.
  constexpr int kMostRounds = 40;
  int rounds = 0;
  for (int i = 0; i < kMostRounds && !*stop; ++i) {
    // Named: GCC 12 destroys a temporary made by ?: inside a co_await expression twice.
    const std::string expected = i % 2 == 0 ? std::string(32, '0') : std::string();
    // An empty result means that no digest was made, and such a round is not counted.
    const std::string digest = co_await feed_digest(file, expected);
    if (!digest.empty()) ++rounds;
  }
  co_return rounds;
}

asio::awaitable<int> extract_rounds(std::string archive, std::filesystem::path out,
                                    std::shared_ptr<const std::atomic<bool>> stop) {
  constexpr int kMostRounds = 40;
  int rounds = 0;
  for (int i = 0; i < kMostRounds && !*stop; ++i) {
    // Capturing by reference works here because this coroutine stays suspended, with its frame
    // alive, until the blocking call has returned.
    const bool unpacked = co_await runtime::blocking([&] {
      const bool ok = util::extract_with_progress(archive, out.string()).has_value();
      std::error_code ec;
      // Clears the output so that the next round unpacks into an empty place again. The error_code
      // form keeps a failed removal from throwing, and the result does not depend on it.
      std::filesystem::remove_all(out, ec);
      return ok;
    });
    if (unpacked) ++rounds;
  }
  co_return rounds;
}

// Digests of large files and the archive tool run beside the transfers without stalling them: a
// throttled download under a short read timeout neither times out nor asks again.
TEST_F(ComponentDownload, ATransferKeepsFlowingWhileDigestsAndAnExtractionRun) {
  // Two parts, each sending a piece every 25 ms, far more often than the read timeout needs.
  const auto content = testing::pattern(52U << 20U);
  server_.route("/big.bin",
                testing::serve_file(
                    content, {.tweak = [](Reply& r, const testing::RecordedRequest&, std::size_t) {
                      // 256 KiB every 25 ms makes 104 pieces and about 2.6 s for a part, long
                      // enough for the load to run beside it.
                      r.drip_bytes = 256U << 10U;
                      r.drip_interval = 25ms;
                    }}));
  const testing::TempDir load;
  const auto sparse = load / "sparse.bin";
  testing::write_file(sparse, "");
  // Gives 512 MiB to hash without writing them; where the file system supports sparse files they
  // take almost no disk space.
  std::filesystem::resize_file(sparse, 512U << 20U);
  // Zeros compress to very little, so the archive stays small while unpacking it still writes 64
  // MiB.
  testing::make_archive(load / "big.7z", {{"big/zeros.bin", std::string(64U << 20U, '\0')}});
  const std::string md5 = testing::digest_of(*content, Digest::kMd5);

  // Carries the findings out of the coroutine, since the ASSERT macros use a plain return, which a
  // coroutine does not allow.
  struct Outcome {
    Result<std::string> path;
    std::vector<int> rounds;
    std::string md5;
  };
  auto client = net::build_client({.connect_timeout = 2s, .read_timeout = 3s}).value();
  const auto out = testing::block_on(
      [](net::HttpClient c, std::string url, std::filesystem::path dir, std::uint64_t size,
         std::string sparse_file, std::string archive,
         std::filesystem::path unpacked) -> asio::awaitable<Outcome> {
        auto ex = co_await asio::this_coro::executor;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        constexpr int kDigestLoads = 3;
        std::vector<runtime::Task<int>> load_tasks;
        load_tasks.reserve(kDigestLoads + 1);
        for (int i = 0; i < kDigestLoads; ++i)
          load_tasks.push_back(runtime::spawn(ex, digest_rounds(sparse_file, stop)));
        load_tasks.push_back(runtime::spawn(ex, extract_rounds(archive, unpacked, stop)));
        // The only sender is moved into the download, so the channel closes when the download ends
        // and, unlike in download_all, no copy has to be dropped here.
        auto [tx, rx] = runtime::make_channel<download::Progress>();
        auto download =
            runtime::spawn(ex, download::download_file("big", url, c, dir, {}, std::move(tx),
                                                       {.expected_size = size}));
        while (co_await rx.recv()) {
        }
        auto joined = co_await download.join();
        // Two layers can fail: the outer error is that of the task, the inner one that of the
        // download. Both are folded into path, so the test prints whichever message applies.
        Outcome result{.path = !joined    ? Result<std::string>(joined.error())
                               : !*joined ? Result<std::string>(joined->error())
                                          : Result<std::string>((*joined)->path)};
        // Set only after the download has been joined, so that the load is kept up during the
        // transfer. Joining the load tasks then makes sure that none still uses the files in the
        // load folder when it is removed.
        stop->store(true);
        for (auto& t : load_tasks) {
          result.rounds.push_back((co_await t.join()).value());
        }
        if (result.path) {
          // Only the form counts: 32 characters ask for an MD5, and the zeros are not compared
          // with anything.
          const std::string md5_form(32, '0');
          result.md5 = co_await feed_digest(*result.path, md5_form);
        }
        co_return result;
      }(std::move(client), server_.url("/big.bin"), cache_.path(), content->size(), sparse.string(),
                                         (load / "big.7z").string(), load / "out"));

  ASSERT_TRUE(out.path) << out.path.error().message;
  EXPECT_EQ(out.md5, md5);
  // Each part once: no part timed out and was asked for again.
  std::vector<std::string> ranges;
  for (const auto& r : server_.requests("/big.bin"))
    ranges.push_back(r.header("Range").value_or("none"));
  // The two parts are fetched side by side and may reach the server in either order.
  std::sort(ranges.begin(), ranges.end());
  // 54'525'952 bytes in two halves of 27'262'976. A part that had timed out would add a third
  // entry.
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-27262975", "bytes=27262976-54525951"}));
  // Every kind of load ran and worked.
  for (const int rounds : out.rounds)
    EXPECT_GE(rounds, 1);
}

TEST(DownloadSize, SumsEveryComponentOnce) {
  parser::Config config;
  config.componments = {
      {"a", "", "", "", 10}, {"b", "", "", "", 20}, {"installer", "", "", "", 30}};
  // The installer is listed both here and among the components. The sum is 10 + 20 + 30 = 60;
  // adding the files as well would give 90.
  config.files = {{"i.dmg", "", 30}};
  EXPECT_EQ(calc_totol_download_size(config), 60U);
}

}  // namespace
}  // namespace orbinet::install
