// An HTTP/1.1 server on 127.0.0.1 for tests: named routes, fault injection and a record of
// every request. It runs on its own thread with its own io_context.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orbinet::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // target without the query
  std::string query;   // after "?", without it; empty when none
  HeaderList headers;  // names as sent
  std::string body;
  std::size_t connection = 0;  // the connection it came on, numbered from 1 as accepted
  // The first header with this name, compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// What the server does for one request.
struct Reply {
  int status = 200;
  HeaderList headers;  // sent after the status line (Content-Length is added unless disabled)
  std::string body;
  bool send_content_length = true;
  std::optional<std::uint64_t> content_length;  // overrides the announced length (lie about it)
  std::chrono::milliseconds header_delay{0};    // wait before sending the status line
  std::optional<std::size_t> break_after;       // close the connection after this many body bytes
  std::optional<std::size_t> stall_after;       // pause once after this many body bytes ...
  std::chrono::milliseconds stall_for{0};       // ... for this long
  std::size_t drip_bytes = 0;                   // send the body in pieces of this size ...
  std::chrono::milliseconds drip_interval{0};   // ... with this pause before each piece
  bool close_after = false;                     // close the connection after the reply
  // After the body, send filler for ever (in drip pieces when dripping) until the peer leaves.
  bool endless = false;
  // Sent instead of any status line, headers and body (garbage, say); then the connection closes.
  std::optional<std::string> raw;
};

// `index` counts the requests to this route, from 0.
using Handler = std::function<Reply(const RecordedRequest& request, std::size_t index)>;

struct FileOptions {
  bool ignore_range = false;  // always answer 200 with the whole content
  // Validators sent with every answer (when not empty). A request whose If-Range matches
  // neither gets the whole content with 200, as for a copy that changed.
  std::string etag;
  std::string last_modified;
  // Applied to every reply of the route, e.g. to break the first request after N bytes.
  std::function<void(Reply&, const RecordedRequest&, std::size_t index)> tweak;
};

// Serves `content` with correct Range handling: "bytes=a-b" and "bytes=a-" give 206 with
// Content-Range; an unsatisfiable range gives 416; no Range gives 200; If-Range is honoured.
Handler serve_file(std::shared_ptr<const std::string> content, FileOptions options = {});
// A fixed reply for every request.
Handler serve_reply(Reply reply);

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path) const;
  // Exact match on the path without the query. Unrouted paths get 404 "not found".
  void route(std::string path, Handler handler);

  // Every request but a HEAD, which is answered 200 with no body, apart from the routes.
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<RecordedRequest> requests(std::string_view path) const;
  [[nodiscard]] std::vector<RecordedRequest> heads() const;
  // Bytes of replies (status lines, headers and bodies) that went into the sockets so far, all
  // told or for one path: what a client left unread counts too, as it does on the wire.
  [[nodiscard]] std::uint64_t bytes_sent() const;
  [[nodiscard]] std::uint64_t bytes_sent(std::string_view path) const;
  // Connections accepted so far (also those that never sent a parsable request).
  [[nodiscard]] std::size_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orbinet::testing
