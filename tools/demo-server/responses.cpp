/*
 * Turns a path below a root into an open regular file, and writes HTTP answers to a Beast stream.
 * open_below gives either a status to send or a descriptor with its size; send_file takes that
 * descriptor over and streams the whole file or one range of it. send_body and send_text build
 * short answers in memory and finish in send_response, which is also where send_file's refusal of
 * a range ends up. Each sender returns an Outcome, whose failure text and keep_alive tell the
 * caller whether the connection can carry another request.
 */
#include "responses.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "request_rules.h"

namespace orbinet::demo {
namespace {

constexpr std::size_t kChunkSize = std::size_t{256} * 1024;
// The floor for paced chunks: below 327,680 bytes a second a twentieth of the rate would be under
// 16 KiB, so slower caps send fewer than twenty chunks a second instead of ever smaller ones.
constexpr std::size_t kSmallestPacedChunk = std::size_t{16} * 1024;

// A template because send_file answers with a buffer_body and the others with a string_body.
template <class Fields>
void set_common(Fields& fields) {
  fields.set(http::field::server, "orbinet-demo-server");
  fields.set(http::field::accept_ranges, "bytes");
}

}  // namespace

File::~File() {
  // A File may hold the -1 of a failed open, which must not reach close.
  if (fd_ >= 0) ::close(fd_);
}

// Every refusal is a 404, whatever its cause; status 0 means the file is open. The root must
// already be canonical, because it is compared as text with a resolved path.
Opened open_below(const std::string& root, const std::string& relative) {
  if (relative.empty()) return {404};
  std::error_code ec;
  // Resolves symlinks and dot segments, and fails when the path does not exist.
  const auto real = std::filesystem::canonical(std::filesystem::path(root) / relative, ec);
  if (ec) return {404};
  const std::string& real_text = real.native();
  // The slash ends the comparison at a whole directory name: without it, root /srv/a would also
  // accept /srv/ab/file. A root of "/" already ends in one.
  const std::string prefix = root == "/" ? root : root + "/";
  if (!real_text.starts_with(prefix)) return {404};
  // Non-blocking so a FIFO placed in the root cannot hold a worker; regular files ignore it.
  auto file = std::make_unique<File>(::open(real_text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // Type and size come from the open descriptor, so they describe the very file that will be read,
  // even if its name is replaced meanwhile. Directories are refused here.
  struct stat info {};
  if (file->fd() < 0 || ::fstat(file->fd(), &info) != 0 || !S_ISREG(info.st_mode)) return {404};
  return {0, std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

asio::awaitable<Outcome> send_response(beast::tcp_stream& stream, const Request& req,
                                       http::response<http::string_body> res) {
  res.keep_alive(req.keep_alive());
  // Sets Content-Length from the body, so it has to run before a HEAD answer's body is cleared.
  res.prepare_payload();
  const auto status = res.result_int();
  const bool head = req.method() == http::verb::head;
  const std::uint64_t body_bytes = head ? 0 : res.body().size();
  if (head) res.body().clear();  // Content-Length keeps announcing what a GET would get.
  stream.expires_after(kIdleTimeout);
  auto [ec, written] = co_await http::async_write(stream, res, kTuple);
  (void)written;
  if (ec) co_return Outcome{status, 0, false, ec.message()};
  co_return Outcome{status, body_bytes, res.keep_alive(), {}};
}

asio::awaitable<Outcome> send_body(beast::tcp_stream& stream, const Request& req, unsigned status,
                                   std::string_view type, std::string body) {
  http::response<http::string_body> res{static_cast<http::status>(status), req.version()};
  set_common(res);
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  co_return co_await send_response(stream, req, std::move(res));
}

asio::awaitable<Outcome> send_text(beast::tcp_stream& stream, const Request& req, unsigned status,
                                   std::string extra_name, std::string extra_value) {
  http::response<http::string_body> res{static_cast<http::status>(status), req.version()};
  set_common(res);
  // An empty name means no extra header.
  if (!extra_name.empty()) res.set(extra_name, extra_value);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  // A 404 reads "404 Not Found" and a line break.
  res.body() =
      std::to_string(status) + " " + std::string(http::obsolete_reason(res.result())) + "\n";
  co_return co_await send_response(stream, req, std::move(res));
}

asio::awaitable<Outcome> send_file(beast::tcp_stream& stream, const Request& req,
                                   const std::string& relative, Opened opened, std::uint64_t rate) {
  const auto choice = select_range(req[http::field::range], opened.size);
  if (choice.kind == RangeKind::unsatisfiable) {
    co_return co_await send_text(stream, req, 416, "Content-Range",
                                 "bytes */" + std::to_string(opened.size));
  }
  const bool partial = choice.kind == RangeKind::partial;
  const std::uint64_t first = partial ? choice.first : 0;
  // Both ends of a range are inclusive: 100 to 199 is 100 bytes.
  const std::uint64_t length = partial ? choice.last - choice.first + 1 : opened.size;
  http::response<http::buffer_body> res{partial ? http::status::partial_content : http::status::ok,
                                        req.version()};
  set_common(res);
  res.set(http::field::content_type, content_type(relative));
  if (partial) {
    res.set(http::field::content_range, "bytes " + std::to_string(choice.first) + "-" +
                                            std::to_string(choice.last) + "/" +
                                            std::to_string(opened.size));
  }
  // A buffer_body does not know its total size, so the length is announced here and the loop below
  // has to deliver exactly that many bytes.
  res.content_length(length);
  res.keep_alive(req.keep_alive());
  const auto status = res.result_int();
  const bool head = req.method() == http::verb::head;

  // One serializer serves all the writes: it remembers that the header has gone out and where the
  // body stands.
  http::response_serializer<http::buffer_body> serializer{res};
  // An empty file needs this branch as well, since the loop below would not run and the header
  // would never be sent.
  if (head || length == 0) {
    res.body().data = nullptr;
    res.body().more = false;
    stream.expires_after(kIdleTimeout);
    auto [ec, written] = co_await http::async_write(stream, serializer, kTuple);
    (void)written;
    if (ec) co_return Outcome{status, 0, false, ec.message()};
    co_return Outcome{status, 0, res.keep_alive(), {}};
  }

  // Streams in fixed chunks: memory stays flat however large the file is. Under a rate cap the
  // chunks shrink to about a twentieth of a second's worth, so a progress bar moves smoothly.
  const std::size_t chunk_size = rate == 0 ? kChunkSize
                                           : static_cast<std::size_t>(std::clamp<std::uint64_t>(
                                                 rate / 20, kSmallestPacedChunk, kChunkSize));
  // A capped rate of 1,000,000 bytes a second gives chunks of 50,000 bytes; a shorter response
  // gets a buffer of just its own length.
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk_size)));
  asio::steady_timer pace(stream.get_executor());
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  while (sent < length) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, chunk.size()));
    // Reads at an absolute offset: a range starting at 100 continues at 16,484 once 16,384 bytes
    // are sent. A short read is fine, because the loop advances by what it got.
    const auto got =
        ::pread(opened.file->fd(), chunk.data(), want, static_cast<off_t>(first + sent));
    if (got <= 0) {
      // The promised length can no longer be kept: closing tells the client the body is short.
      co_return Outcome{status, sent, false, got < 0 ? "read error" : "file shrank while served"};
    }
    res.body().data = chunk.data();
    res.body().size = static_cast<std::size_t>(got);
    // Has to turn false with the last chunk, or the serializer would go on waiting for more body.
    res.body().more = sent + static_cast<std::uint64_t>(got) < length;
    // Renewed for each chunk, so the limit applies to a stalled write and not to the whole
    // download.
    stream.expires_after(kIdleTimeout);
    auto [ec, written] = co_await http::async_write(stream, serializer, kTuple);
    (void)written;
    // The serializer reports this when a chunk is written and it wants the next one; it is not a
    // failure.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return Outcome{status, sent, false, ec.message()};
    sent += static_cast<std::uint64_t>(got);
    if (rate != 0 && sent < length) {
      // Each chunk waits until the bytes before it are due, as a per-connection cap does.
      const std::chrono::duration<double> due(static_cast<double>(sent) /
                                              static_cast<double>(rate));
      // Due times count from the start, so delays do not add up: at 1,000,000 bytes a second,
      // 100,000 sent bytes are due after 0.1 s. A time already past ends the wait at once, which
      // lets a late transfer catch up.
      pace.expires_at(started + std::chrono::duration_cast<std::chrono::nanoseconds>(due));
      auto [wait_ec] = co_await pace.async_wait(kTuple);
      if (wait_ec) co_return Outcome{status, sent, false, wait_ec.message()};
    }
  }
  co_return Outcome{status, sent, res.keep_alive(), {}};
}

}  // namespace orbinet::demo
