// Drives the fixtures with plain blocking libcurl, as an independent client, so that the suites
// built on them can trust what they inject and record.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/proxy_server.h"

namespace {

using orbinet::testing::FileOptions;
using orbinet::testing::HttpServer;
using orbinet::testing::ProxyServer;
using orbinet::testing::RecordedRequest;
using orbinet::testing::Reply;
using orbinet::testing::serve_file;
using orbinet::testing::serve_reply;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  long proxy_status = 0;  // the proxy's answer to CONNECT
  std::string body;
  std::string headers;  // every header block received, interim ones included
  milliseconds elapsed{0};
};

// libcurl takes any return value other than the number of bytes offered as an error and aborts the
// transfer. The same callback serves body and headers, because each passes its own string as
// `out`.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The string_view is the read position and shrinks with each call. Once it is empty the function
// returns 0, which libcurl takes as the end of the upload.
std::size_t upload(char* buffer, std::size_t size, std::size_t count, void* in) {
  auto& source = *static_cast<std::string_view*>(in);
  const std::size_t n = std::min(source.size(), size * count);
  std::copy_n(source.data(), n, buffer);
  source.remove_prefix(n);
  return n;
}

// One easy handle, so that consecutive fetches can reuse a kept-alive connection.
class Client {
 public:
  Fetched fetch(const std::string& url, const std::vector<std::string>& headers = {},
                const std::function<void(CURL*)>& setup = {}) {
    CURL* easy = easy_.get();
    // Clears the options of the previous fetch, such as POST data or a proxy, but keeps the
    // handle's open connections, which is what makes reuse possible.
    curl_easy_reset(easy);
    // libcurl does not copy the header list, so this owner has to outlive curl_easy_perform.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
    for (const auto& header : headers)
      list.reset(curl_slist_append(list.release(), header.c_str()));
    Fetched out;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never an ambient proxy from the environment
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &append);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &out.headers);
    // Runs after the defaults so that a test can override them, for example the empty proxy or the
    // 5000 ms timeout.
    if (setup) setup(easy);
    const auto start = std::chrono::steady_clock::now();
    out.code = curl_easy_perform(easy);
    out.elapsed =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &out.proxy_status);
    return out;
  }

 private:
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{curl_easy_init(), &curl_easy_cleanup};
};

Fetched fetch(const std::string& url, const std::vector<std::string>& headers = {},
              const std::function<void(CURL*)>& setup = {}) {
  // The temporary Client is destroyed with its handle after the call, so nothing is reused between
  // calls. Tests about kept-alive connections hold a Client of their own.
  return Client().fetch(url, headers, setup);
}

Reply reply(std::string body, int status = 200) {
  Reply out;
  out.status = status;
  out.body = std::move(body);
  return out;
}

// The appended line ending stops a value from matching as a prefix: "bytes 2-5/1" is not found in
// "bytes 2-5/10". The start of the line is not checked, and letter case has to match.
bool has_header(const Fetched& fetched, std::string_view line) {
  return fetched.headers.find(std::string(line) + "\r\n") != std::string::npos;
}

TEST(HttpServer, ServesRanges) {
  HttpServer server;
  const auto content = std::make_shared<const std::string>("0123456789");
  server.route("/file", serve_file(content));
  FileOptions whole;
  whole.ignore_range = true;
  server.route("/ignored", serve_file(content, whole));

  struct Case {
    std::string path;
    std::string range;  // empty: no Range header
    long status;
    std::string body;
    std::string content_range;  // empty: none expected
  };
  // The content is 10 bytes, so valid offsets are 0 to 9. An end past the last byte is cut back,
  // turning 8-100 into 8-9, while a start at 10 selects nothing and gives 416 with only the total
  // size. The /ignored route answers a range request with 200 and the whole content.
  const std::vector<Case> cases = {
      {"/file", "", 200, "0123456789", ""},
      {"/file", "bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"/file", "bytes=7-", 206, "789", "bytes 7-9/10"},
      {"/file", "bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"/file", "bytes=10-", 416, "", "bytes */10"},
      {"/ignored", "bytes=2-5", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    std::vector<std::string> headers;
    if (!c.range.empty()) headers.push_back("Range: " + c.range);
    const Fetched got = fetch(server.url(c.path), headers);
    ASSERT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    // Checked for each row, so the 416 answer and the route that ignores ranges have to advertise
    // range support as well.
    EXPECT_TRUE(has_header(got, "Accept-Ranges: bytes"));
    if (c.content_range.empty()) {
      EXPECT_EQ(got.headers.find("Content-Range"), std::string::npos);
    } else {
      EXPECT_TRUE(has_header(got, "Content-Range: " + c.content_range)) << got.headers;
    }
  }
}

TEST(HttpServer, InjectsFaults) {
  struct Case {
    const char* name;
    std::function<void(Reply&)> shape;
    long timeout_ms;
    CURLcode code;
    std::size_t received;
    milliseconds at_least;  // curl may give up a little before its own timeout
  };
  // Each case shapes the same 100-byte reply. `received` is what curl should hold when it stops,
  // whether it finished or gave up, and `at_least` shows that a configured delay really took
  // place.
  const std::vector<Case> cases = {
      {"break_after", [](Reply& r) { r.break_after = 40; }, 5000, CURLE_PARTIAL_FILE, 40, 0ms},
      {"lying length",
       [](Reply& r) {
         // Promises 150 bytes but sends 100. Closing the connection lets curl notice the missing
         // 50 at once; on an open connection it would wait for them until its timeout.
         r.content_length = 150;
         r.close_after = true;
       },
       5000, CURLE_PARTIAL_FILE, 100, 0ms},
      {"no length", [](Reply& r) { r.send_content_length = false; }, 5000, CURLE_OK, 100, 0ms},
      {"header_delay", [](Reply& r) { r.header_delay = 300ms; }, 5000, CURLE_OK, 100, 300ms},
      {"header_delay past timeout", [](Reply& r) { r.header_delay = 800ms; }, 200,
       CURLE_OPERATION_TIMEDOUT, 0, 150ms},
      {"drip",
       [](Reply& r) {
         // 100 bytes in pieces of 30 make four pieces, 30, 30, 30 and 10, and four intervals of 60
         // ms give the expected 240 ms.
         r.drip_bytes = 30;
         r.drip_interval = 60ms;
       },
       5000, CURLE_OK, 100, 240ms},
      {"stall",
       [](Reply& r) {
         r.stall_after = 60;
         r.stall_for = 300ms;
       },
       5000, CURLE_OK, 100, 300ms},
      {"stall past timeout",
       [](Reply& r) {
         // The stall outlasts curl's 300 ms timeout, so the transfer ends during the pause with
         // exactly the 60 bytes sent before it.
         r.stall_after = 60;
         r.stall_for = 1000ms;
       },
       300, CURLE_OPERATION_TIMEDOUT, 60, 250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    Reply shaped = reply(std::string(100, 'x'));
    c.shape(shaped);
    server.route("/f", serve_reply(shaped));
    const Fetched got = fetch(server.url("/f"), {}, [&](CURL* easy) {
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, c.timeout_ms);
    });
    EXPECT_EQ(got.code, c.code) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.body.size(), c.received);
    EXPECT_GE(got.elapsed, c.at_least);
    // Well below the 5000 ms timeout most cases use, so a reply that hangs until curl gives up
    // fails here too.
    EXPECT_LT(got.elapsed, 3s);
  }
}

TEST(HttpServer, RecordsRequestsOnKeptAliveConnection) {
  HttpServer server;
  // The index counts the requests this route has had, starting at 0, so the echoed body shows both
  // the method and the order of arrival.
  server.route("/echo", [](const RecordedRequest& request, std::size_t index) {
    return reply(request.method + " " + std::to_string(index));
  });
  // Shared by the three fetches below; a new client for each would open three connections and
  // break the count of 1.
  Client client;

  const Fetched post =
      client.fetch(server.url("/echo?a=1&b=two"), {"X-Custom-Name: Value One"},
                   [](CURL* easy) { curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "payload"); });
  EXPECT_EQ(post.body, "POST 0");
  EXPECT_EQ(client.fetch(server.url("/echo")).body, "GET 1");
  const Fetched missing = client.fetch(server.url("/missing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not found");

  EXPECT_EQ(server.connections(), 1u);
  // The unrouted /missing request is counted here as well, while requests("/echo") below returns
  // just the two for that path, with or without a query.
  EXPECT_EQ(server.requests().size(), 3u);
  const auto echoed = server.requests("/echo");
  ASSERT_EQ(echoed.size(), 2u);
  const RecordedRequest& first = echoed[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/echo?a=1&b=two");
  EXPECT_EQ(first.path, "/echo");
  EXPECT_EQ(first.query, "a=1&b=two");
  EXPECT_EQ(first.body, "payload");
  // Lookup ignores letter case, whereas the check after it shows that the stored name keeps the
  // spelling the client sent.
  EXPECT_EQ(first.header("x-custom-name"), "Value One");
  EXPECT_TRUE(std::any_of(first.headers.begin(), first.headers.end(),
                          [](const auto& header) { return header.first == "X-Custom-Name"; }));
  EXPECT_EQ(echoed[1].query, "");
}

TEST(HttpServer, ReadsChunkedBodyAfterContinue) {
  HttpServer server;
  server.route("/upload", serve_reply(reply("", 201)));
  const std::string payload(70000, 'u');  // several chunks
  // upload consumes this view, while payload itself stays whole for the comparison at the end.
  std::string_view remaining = payload;
  const Fetched got =
      fetch(server.url("/upload"), {"Transfer-Encoding: chunked", "Expect: 100-continue"},
            [&](CURL* easy) {
              curl_easy_setopt(easy, CURLOPT_POST, 1L);
              curl_easy_setopt(easy, CURLOPT_READFUNCTION, &upload);
              curl_easy_setopt(easy, CURLOPT_READDATA, &remaining);
              // Longer than the transfer timeout: the body is only sent early if the 100 arrives.
              curl_easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L);
            });
  ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.status, 201);
  // Visible because the header callback also receives interim responses, so the 100 block precedes
  // the final 201 in got.headers.
  EXPECT_TRUE(has_header(got, "HTTP/1.1 100 Continue"));
  const auto recorded = server.requests("/upload");
  ASSERT_EQ(recorded.size(), 1u);
  // Equality also proves that the chunk framing was removed and the pieces were joined in order.
  EXPECT_EQ(recorded[0].body, payload);
}

TEST(HttpServer, DropsConnectionsThatDoNotSpeakHttp) {
  HttpServer server;
  // The TLS handshake of an https:// URL stands for any stray non-HTTP client.
  const Fetched got = fetch("https://127.0.0.1:" + std::to_string(server.port()) + "/");
  EXPECT_NE(got.code, CURLE_OK);
  // Less than the 5 s curl timeout, so the server has to drop the connection itself rather than
  // leave the client waiting for a handshake reply.
  EXPECT_LT(got.elapsed, 2s);
  // The connection counts although no request was parsed from it, so the two records are
  // independent.
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpServer, StopsWithoutWaitingForStalledReply) {
  // Held by pointer so that the test can destroy the server at a chosen moment, in the middle of a
  // reply.
  auto server = std::make_unique<HttpServer>();
  Reply stalled = reply(std::string(100, 's'));
  stalled.stall_after = 10;
  stalled.stall_for = 30s;
  server->route("/slow", serve_reply(stalled));
  Fetched got;
  // The URL is computed before the thread starts, so the thread never touches the server object.
  // `got` belongs to the thread until join, and is read only after it.
  std::thread client([&, url = server->url("/slow")] { got = fetch(url); });
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  // Waits until the request has arrived, as destroying the server earlier would test nothing. The
  // deadline keeps a lost request from hanging the test.
  while (server->requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(50ms);  // let the first bytes leave
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  // The reply still has most of its 30 s stall ahead, so finishing within 1 s shows that
  // destruction cuts it short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  client.join();
  // The client got 10 of the 100 promised bytes before the connection ended, which curl reports as
  // a partial file.
  EXPECT_EQ(got.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.body.size(), 10u);
}

TEST(ProxyServer, ForwardsAbsoluteFormRequests) {
  HttpServer server;
  server.route("/file", [](const RecordedRequest& request, std::size_t) {
    return reply("via proxy: " + request.body);
  });
  ProxyServer proxy;
  // curl turns the user and password of a proxy URL into a Proxy-Authorization header, which gives
  // the proxy something to strip.
  const std::string proxy_url = "http://user:secret@" + proxy.address();
  const auto through_proxy = [&](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_url.c_str());
  };

  const Fetched got = fetch(server.url("/file?x=1"), {}, through_proxy);
  ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.body, "via proxy: ");
  // The POST covers the path on which the proxy passes a request body on by its Content-Length.
  const Fetched posted = fetch(server.url("/file"), {}, [&](CURL* easy) {
    through_proxy(easy);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "data");
  });
  EXPECT_EQ(posted.body, "via proxy: data");

  const auto proxied = proxy.requests();
  ASSERT_EQ(proxied.size(), 2u);
  EXPECT_EQ(proxied[0].method, "GET");
  // The same request is seen from both sides: the proxy records the absolute URL and the
  // credentials, while the server below gets the origin form with the proxy headers removed.
  EXPECT_EQ(proxied[0].target, server.url("/file?x=1"));
  EXPECT_EQ(proxied[0].header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  const auto arrived = server.requests();
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0].target, "/file?x=1");
  EXPECT_EQ(arrived[0].header("Proxy-Authorization"), std::nullopt);
  EXPECT_EQ(arrived[0].header("Proxy-Connection"), std::nullopt);
  EXPECT_EQ(arrived[0].header("Connection"), "close");
}

TEST(ProxyServer, TunnelsConnect) {
  HttpServer server;
  server.route("/file", serve_reply(reply("tunnelled")));
  ProxyServer proxy;
  const Fetched got = fetch(server.url("/file"), {}, [&](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, ("http://" + proxy.address()).c_str());
    // Without this option curl sends a plain http URL to the proxy in absolute form; with it, even
    // http goes through CONNECT.
    curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
  });
  ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.body, "tunnelled");
  const auto proxied = proxy.requests();
  // The proxy sees only the CONNECT. The GET travels inside the tunnel as opaque bytes and is
  // recorded by the server alone.
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_EQ(proxied[0].method, "CONNECT");
  EXPECT_EQ(proxied[0].target, "127.0.0.1:" + std::to_string(server.port()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/file");
}

TEST(ProxyServer, AnswersBadGatewayForUnreachableTarget) {
  const std::string closed_url = HttpServer().url("/gone");  // its port is free again
  ProxyServer proxy;
  // Both ways of using the proxy share its connect step, so each has to produce the 502.
  for (const long tunnel : {0L, 1L}) {
    SCOPED_TRACE(tunnel ? "CONNECT" : "absolute form");
    const Fetched got = fetch(closed_url, {}, [&](CURL* easy) {
      curl_easy_setopt(easy, CURLOPT_PROXY, ("http://" + proxy.address()).c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, tunnel);
    });
    // A refused CONNECT makes the transfer fail, and the 502 shows up only as the proxy's own
    // status. In absolute form the 502 is an ordinary response to the request.
    if (tunnel) {
      EXPECT_NE(got.code, CURLE_OK);
      EXPECT_EQ(got.proxy_status, 502);
    } else {
      EXPECT_EQ(got.status, 502);
    }
  }
  // One request for each mode: the proxy records a request before it tries the upstream, so failed
  // ones are kept.
  EXPECT_EQ(proxy.requests().size(), 2u);
}

}  // namespace
