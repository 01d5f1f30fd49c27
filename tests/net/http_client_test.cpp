#include "net/http_client.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "net/engine.h"
#include "net/fetch.h"
#include "runtime/task_scope.h"
#include "support/http_server.h"
#include "support/runtime.h"
#include "support/test_data.h"

namespace orbinet::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::pattern;
using testing::sleep_for;

HttpClient make_client(std::chrono::milliseconds timeout = 2000ms) {
  return build_client({.connect_timeout = timeout, .read_timeout = timeout}).value();
}

// A reader slower than the network pauses the transfer instead of buffering it, and a reader
// that stops for longer than the read timeout does not make the transfer time out. The reader
// hands every piece back to be filled again, as a download does.
TEST(HttpClient, SlowReaderGetsEveryByteAndIsNotTimedOut) {
  HttpServer server;
  const auto content = pattern(6 * 1024 * 1024 + 123);
  server.route("/big", testing::serve_file(content));
  const auto client = make_client(1000ms);
  const auto body = testing::block_on([&]() -> asio::awaitable<Result<std::string>> {
    auto response = co_await client.get(server.url("/big"));
    if (!response) co_return response.error();
    std::string got;
    std::string spare;
    int pieces = 0;
    for (;;) {
      auto chunk = co_await response->next_chunk(std::move(spare));
      if (!chunk) co_return chunk.error();
      if (!*chunk) break;
      got += **chunk;
      spare = std::move(**chunk);
      if (++pieces == 3) {
        co_await sleep_for(1500ms);
      }
    }
    co_return got;
  }());
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_TRUE(*body == *content);
}

// `count` requests at once, spread over `servers` that each hold every answer 400 ms: when each
// arrived, in order, and how many were answered "ok".
struct Arrivals {
  std::vector<std::chrono::steady_clock::time_point> at;
  int answered = 0;
};
Arrivals request_at_once(std::size_t servers, int count, std::chrono::milliseconds timeout) {
  std::vector<std::unique_ptr<HttpServer>> running;
  std::mutex m;
  Arrivals out;
  for (std::size_t i = 0; i < servers; ++i) {
    running.push_back(std::make_unique<HttpServer>());
    running.back()->route("/slow", [&](const testing::RecordedRequest&, std::size_t) {
      const std::lock_guard lock(m);
      out.at.push_back(std::chrono::steady_clock::now());
      return testing::Reply{.body = "ok", .header_delay = 400ms, .close_after = true};
    });
  }
  const auto client = make_client(timeout);
  out.answered = testing::block_on([&]() -> asio::awaitable<int> {
    runtime::TaskScope scope(testing::test_runtime().context());
    std::vector<runtime::Task<Result<std::string>>> tasks;
    for (int i = 0; i < count; ++i) {
      const auto url = running.at(static_cast<std::size_t>(i) % servers)->url("/slow");
      tasks.push_back(scope.spawn([&client, url]() -> asio::awaitable<Result<std::string>> {
        auto response = co_await client.get(url);
        if (!response) co_return response.error();
        co_return co_await response->read_all(100);
      }()));
    }
    int ok = 0;
    for (auto& t : tasks) {
      auto r = co_await t.join();
      ok += r && *r && **r == "ok" ? 1 : 0;
    }
    co_await scope.join();
    co_return ok;
  }());
  std::sort(out.at.begin(), out.at.end());
  return out;
}

// Every request to one server counts against its few connections, as a browser's do, and every
// server together gets a bounded number of transfers (a feed of thousands of files on many
// servers holds that many connections, not one each); the rest wait their turn (with no timer
// running) and are served as the first end.
TEST(HttpClient, AtMostEightConnectionsToAServerAndSixteenToAllAtOnce) {
  struct Row {
    std::size_t servers;
    int requests;
    int bound;
    // Longer than an answer takes, shorter than a turn's wait and the answer together: waiting
    // for a connection is no timeout.
    std::chrono::milliseconds timeout;
  };
  for (const auto& [servers, requests, bound, timeout] :
       {Row{1, kConnectionsPerHost + 4, kConnectionsPerHost, 600ms},
        Row{3, 3 * kConnectionsPerHost, kTransfersAtOnce, 5000ms}}) {
    const auto got = request_at_once(servers, requests, timeout);
    EXPECT_EQ(got.answered, requests) << servers << " servers";
    ASSERT_EQ(got.at.size(), static_cast<std::size_t>(requests)) << servers << " servers";
    const auto first = static_cast<std::size_t>(bound);
    // The first ones together; the others only once answers have come.
    EXPECT_LT(got.at[first - 1] - got.at[0], 200ms) << servers << " servers";
    EXPECT_GE(got.at[first] - got.at[0], 300ms) << servers << " servers";
  }
}

TEST(HttpClient, StatusHeadersExtraHeadersAndRedirects) {
  HttpServer server;
  server.route("/missing", testing::serve_reply(
                               {.status = 404, .headers = {{"X-Thing", "a b"}}, .body = "<html>"}));
  server.route("/moved", testing::serve_reply({.status = 302, .headers = {{"Location", "/dest"}}}));
  server.route("/dest", testing::serve_reply({.body = "arrived"}));
  const auto client = make_client();

  const auto missing = testing::fetch(client, server.url("/missing?t=1.0"),
                                      {{"Range", "bytes=5-"}, {"X-Empty", ""}});
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, 404);  // any status is a response
  EXPECT_EQ(missing->body, "<html>");
  const auto seen = server.requests("/missing").at(0);
  EXPECT_EQ(seen.query, "t=1.0");
  EXPECT_EQ(seen.header("Range"), "bytes=5-");
  EXPECT_EQ(seen.header("X-Empty"), "");

  const auto moved = testing::fetch(client, server.url("/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "arrived");
}

TEST(HttpClient, HeaderLookupIgnoresCase) {
  HttpServer server;
  server.route("/h",
               testing::serve_reply(
                   {.headers = {{"Content-Type", "text/yaml; charset=utf-16"}}, .body = "x"}));
  const auto client = make_client();
  testing::block_on([&]() -> asio::awaitable<void> {
    auto response = co_await client.get(server.url("/h"));
    EXPECT_TRUE(response);
    if (!response) co_return;
    EXPECT_EQ(response->header("content-type"), "text/yaml; charset=utf-16");
    EXPECT_EQ(response->header("CONTENT-LENGTH"), "1");
    EXPECT_EQ(response->header("x-none"), std::nullopt);
  }());
}

// A response dropped before its body ends frees its transfer; the client keeps working.
TEST(HttpClient, AbandonedBodiesDoNotBlockLaterRequests) {
  HttpServer server;
  server.route("/big", testing::serve_file(pattern(32 * 1024 * 1024)));
  server.route("/small", testing::serve_reply({.body = "ok"}));
  const auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    const auto status = testing::block_on([&]() -> asio::awaitable<long> {
      auto response = co_await client.get(server.url("/big"));
      co_return response ? response->status() : -1;
    }());
    EXPECT_EQ(status, 200);
  }
  const auto small = testing::fetch(client, server.url("/small"));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "ok");
}

TEST(HttpClient, BrokenBodyIsAnErrorAfterTheBytesThatArrived) {
  HttpServer server;
  server.route("/broken",
               testing::serve_file(pattern(100'000), {.tweak = [](auto& reply, auto&, auto) {
                                     reply.break_after = 1000;
                                   }}));
  const auto client = make_client();
  const auto received = testing::block_on([&]() -> asio::awaitable<std::pair<std::size_t, bool>> {
    auto response = co_await client.get(server.url("/broken"));
    std::size_t n = 0;
    if (!response) co_return std::pair{n, false};
    for (;;) {
      auto chunk = co_await response->next_chunk();
      if (!chunk) co_return std::pair{n, false};
      if (!*chunk) co_return std::pair{n, true};
      n += (*chunk)->size();
    }
  }());
  EXPECT_EQ(received.first, 1000U);
  EXPECT_FALSE(received.second);
}

// Every piece keeps the read timeout from firing; only the total limit ends the transfer.
TEST(HttpClient, TotalTimeoutEndsATransferThatKeepsDripping) {
  HttpServer server;
  server.route("/drip",
               testing::serve_reply(
                   {.body = std::string(100, 'x'), .drip_bytes = 1, .drip_interval = 50ms}));
  const auto client = build_client({.read_timeout = 1000ms, .total_timeout = 600ms}).value();
  const auto start = std::chrono::steady_clock::now();
  const auto fetched = testing::fetch(client, server.url("/drip"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(fetched);
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3000ms);
}

TEST(HttpClient, MultipartPostKeepsPartOrderAndSendsNoContentTypes) {
  HttpServer server;
  server.route("/upload", testing::serve_reply({.status = 201}));
  const auto client = build_client({}).value();
  const std::string gz = std::string("\x1f\x8b\x08\x00", 4) + "binary" + '\0' + "data";
  Form form = {{"app_id", "com.acme.installer", std::nullopt},
               {"email", "", std::nullopt},
               {"upload1", gz, "com.acme.installer-mac.zip"}};
  const auto status = testing::block_on([&]() -> asio::awaitable<long> {
    auto response = co_await client.post(server.url("/upload"), std::move(form));
    co_return response ? response->status() : -1;
  }());
  EXPECT_EQ(status, 201);
  const auto req = server.requests("/upload").at(0);
  EXPECT_EQ(req.method, "POST");
  const auto type = req.header("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  const auto boundary = "--" + type.substr(type.find('=') + 1);
  const std::string expected = boundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"app_id\"\r\n\r\n"
                               "com.acme.installer\r\n" +
                               boundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"email\"\r\n\r\n\r\n" +
                               boundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"upload1\"; "
                               "filename=\"com.acme.installer-mac.zip\"\r\n\r\n" +
                               gz + "\r\n" + boundary + "--\r\n";
  EXPECT_EQ(req.body, expected);
}

}  // namespace
}  // namespace orbinet::net
