/*
 * Runs an HTTP server on the loopback address: one coroutine accepts, one more runs for each
 * connection, and a small pool of threads drives them through a shared io_context. A session reads
 * a request, hands it to answer, logs the Outcome and repeats until the connection has to end.
 * answer checks method and target, then chooses between storing a report, the report
 * configuration, a rewritten feed and a plain file below the root. Sessions share one Site, in
 * which only the atomic report counter changes while they run. serve has to store the bound port
 * there before it accepts, since answers build addresses from it.
 */
#include "server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "fallback_feed.h"
#include "request_rules.h"
#include "responses.h"

namespace orbinet::demo {
namespace {

using tcp = asio::ip::tcp;
constexpr std::uint32_t kRequestBodyLimit = 64 * 1024;
// An error report carries the installer's gzipped log.
constexpr std::uint32_t kUploadBodyLimit = 16 * 1024 * 1024;
// Both paths are written without a leading slash, the form in which answer compares a resolved
// target.
constexpr std::string_view kReportConfigPath = "bugreport/BugReport.php";
constexpr std::string_view kUploadPath = "bugreport/upload";
// 8 MiB; send_fallback_feed holds the whole feed in memory, unlike files, which are streamed.
constexpr std::uint64_t kFeedSizeLimit = std::uint64_t{8} << 20;

// What every connection shares; it outlives the io_context that runs them.
struct Site {
  std::string root;
  std::uint16_t port = 0;
  std::uint64_t rate = 0;  // bytes per second per response, 0 for no cap
  // Atomic because sessions on different threads count here. It restarts at zero with the process,
  // so report names carry the time as well.
  std::atomic<unsigned> reports{0};
};

// Shared by log_line and say, so lines on stdout and stderr do not mix when both go to one
// terminal.
std::mutex log_mutex;

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // Filled by the reentrant gmtime_r, because log_line takes the time before it holds the lock.
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  std::array<char, 40> text{};
  const auto length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  // Adding 1000 and dropping the first digit pads the milliseconds: 7 becomes 1007, then "007".
  return std::string(text.data(), length) + "." + std::to_string(1000 + millis).substr(1) + "Z";
}

// One write per line so lines from several connections never interleave.
void log_line(std::string_view text) {
  std::string line = timestamp() + " " + std::string(text) + "\n";
  const std::lock_guard lock(log_mutex);
  // A log that cannot be written must not stop the server.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}

// What a person watching the demo wants to see, one line each, on stdout.
void say(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  const std::lock_guard lock(log_mutex);
  (void)std::fwrite(line.data(), 1, line.size(), stdout);
  (void)std::fflush(stdout);
}

// Request targets and headers come from the client: keep control bytes out of the log.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A plain char may be signed; without the cast, bytes from 0x80 up could be negative and pass
    // for control characters.
    const auto byte = static_cast<unsigned char>(c);
    // Quotes and backslashes are escaped too, since describe puts the text in quotes and a
    // backslash starts an escape. A line feed comes out as \x0a; bytes from 0x80 up stay as they
    // are.
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
      std::array<char, 8> escaped{};
      (void)std::snprintf(escaped.data(), escaped.size(), "\\x%02x", byte);
      out += escaped.data();
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Stores an error report's gzipped log below the root, in reports/, and says where.
asio::awaitable<Outcome> store_report(beast::tcp_stream& stream, const Request& req, Site& site) {
  const auto parts = parse_form(req[http::field::content_type], req.body());
  // Points into parts, which therefore has to stay alive and unchanged until the log is written.
  // If upload1 occurs twice, the last one counts.
  const FormPart* log = nullptr;
  std::string fields;
  if (parts) {
    for (const auto& part : *parts) {
      if (part.name == "upload1") {
        log = &part;
      } else if (part.name == "app_id" || part.name == "error_code" || part.name == "guid") {
        fields += ", " + part.name + " " + printable(part.body);
      }
    }
  }
  if (log == nullptr) {
    say("error report refused: not a form with the log in upload1");
    co_return co_await send_text(stream, req, 400);
  }
  // Taken once, before the write, so simultaneous uploads get different names; a failed one leaves
  // a gap in the numbers.
  const auto number = ++site.reports;
  const auto dir = std::filesystem::path(site.root) / "reports";
  std::string stamp = timestamp();
  // Leaves a stamp fit for a file name: a time of 03:04:05.006Z becomes 030405006Z.
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':' || c == '.'; });
  const auto path = dir / ("report-" + stamp + "-" + std::to_string(number) + ".log.gz");
  // Written under a second name in the same directory and renamed when complete, so a file ending
  // in .log.gz is never half written.
  const auto partial = std::filesystem::path(path.native() + ".part");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  {
    // The inner block closes the file before the rename.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(log->body.data(), static_cast<std::streamsize>(log->body.size()));
    // Stream errors stick, so this one test also catches a failed open or write.
    if (!out.flush()) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) std::filesystem::rename(partial, path, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    say("error report of " + std::to_string(log->body.size()) +
        " bytes not stored: " + ec.message());
    co_return co_await send_text(stream, req, 500);
  }
  say("error report stored: " + std::to_string(log->body.size()) + " bytes, " + path.native() +
      fields);
  co_return co_await send_text(stream, req, 200);
}

// The release feed as the configuration server publishes it: the same release, named in full.
asio::awaitable<Outcome> send_fallback_feed(beast::tcp_stream& stream, const Request& req,
                                            const Site& site, const std::string& relative) {
  const auto opened = open_below(site.root, relative);
  // A feed over the limit opened without trouble and has no status of its own, so it is answered
  // with 500.
  if (opened.status != 0 || opened.size > kFeedSizeLimit) {
    co_return co_await send_text(stream, req, opened.status != 0 ? opened.status : 500);
  }
  std::string text(static_cast<std::size_t>(opened.size), '\0');
  const auto got = ::pread(opened.file->fd(), text.data(), text.size(), 0);
  const auto slash = relative.rfind('/');
  // The feed's own directory, with its closing slash: "win/latest.yml" gives a base ending in
  // "/win/", a name without a slash gives the server's root.
  const std::string base = "http://127.0.0.1:" + std::to_string(site.port) + "/" +
                           (slash == std::string::npos ? "" : relative.substr(0, slash + 1));
  // The feed is rewritten only if it was read completely; a short read and a failed rewrite both
  // end in a 500.
  const auto feed =
      got == static_cast<ssize_t>(text.size()) ? absolute_feed(text, base) : std::nullopt;
  if (!feed) {
    co_return co_await send_text(stream, req, 500);
  }
  say("release feed asked for at the configuration server's fallback address");
  co_return co_await send_body(stream, req, 200, content_type(relative), *feed);
}

// Each path ends in one sender, whose Outcome goes back to session. The order matters: fixed paths
// are matched before anything is looked up below the root.
asio::awaitable<Outcome> answer(beast::tcp_stream& stream, const Request& req, Site& site) {
  // HEAD takes the same way as GET; the senders leave out the body.
  const bool reading = req.method() == http::verb::get || req.method() == http::verb::head;
  if (!reading && req.method() != http::verb::post) {
    co_return co_await send_text(stream, req, 405, "Allow", "GET, HEAD, POST");
  }
  auto target = resolve_target(req.target());
  if (target.status != 0) {
    co_return co_await send_text(stream, req, target.status);
  }
  if (req.method() == http::verb::post) {
    // The upload path accepts only POST and the others only GET and HEAD, so each refusal names
    // the methods that fit its path.
    if (target.relative != kUploadPath) {
      co_return co_await send_text(stream, req, 405, "Allow", "GET, HEAD");
    }
    co_return co_await store_report(stream, req, site);
  }
  if (target.relative == kUploadPath) {
    co_return co_await send_text(stream, req, 405, "Allow", "POST");
  }
  if (target.relative == kReportConfigPath) {
    // A missing reqType compares unequal as well, and so gets the 400.
    if (query_value(req.target(), "reqType") != "getconfig") {
      co_return co_await send_text(stream, req, 400);
    }
    // Reports come back here.
    const std::string upload =
        "http://127.0.0.1:" + std::to_string(site.port) + "/" + std::string(kUploadPath);
    say("report configuration asked for; reports go to " + upload);
    // The address can go into the JSON unescaped, because it consists of fixed text and a port
    // number.
    co_return co_await send_body(stream, req, 200, "application/json",
                                 R"({"version":2,"server_url":")" + upload + "\"}\n");
  }
  // From here on the mapped name replaces the requested one. Only .yml files are rewritten; others
  // under a fallback address continue as plain files.
  if (auto relative = fallback_relative(target.relative)) {
    target.relative = std::move(*relative);
    if (target.relative.ends_with(".yml")) {
      co_return co_await send_fallback_feed(stream, req, site, target.relative);
    }
  }
  // Only announces the state; the page itself is then served like any other file, so one that does
  // not exist below the root is a 404.
  if (target.relative.starts_with("trace/")) {
    const auto state = query_value(req.target(), "state");
    say("tracking page " + printable(target.relative) + ": state " +
        (state ? printable(*state) : std::string("(none)")));
  }
  auto opened = open_below(site.root, target.relative);
  if (opened.status != 0) {
    co_return co_await send_text(stream, req, opened.status);
  }
  // Feeds come at once; the cap is for the files whose download a person watches.
  const bool paced = content_type(target.relative) == "application/octet-stream";
  // Moving opened hands the descriptor to send_file, which keeps it open until the last chunk and
  // then closes it.
  co_return co_await send_file(stream, req, target.relative, std::move(opened),
                               paced ? site.rate : 0);
}

// Builds the request's log line; after the peer, a range request reads "GET /a.bin"
// range="bytes=0-99" 206 100.
std::string describe(const tcp::endpoint& peer, const Request& req, const Outcome& outcome) {
  std::string line = peer.address().to_string() + ":" + std::to_string(peer.port()) + " \"" +
                     std::string(req.method_string()) + " " + printable(req.target()) + "\"";
  if (const auto range = req[http::field::range]; !range.empty()) {
    line += " range=\"" + printable(range) + "\"";
  }
  line += " " + std::to_string(outcome.status) + " " + std::to_string(outcome.body_bytes);
  if (!outcome.failure.empty()) line += " aborted: " + outcome.failure;
  return line;
}

// Owns the stream, so the socket closes when the coroutine ends.
asio::awaitable<void> session(beast::tcp_stream stream, Site& site) {
  boost::system::error_code peer_ec;
  // With an error code, a peer that has already gone leaves an empty endpoint instead of an
  // exception.
  const auto peer = stream.socket().remote_endpoint(peer_ec);
  // Lives across requests: a read may take in the start of the next request, which would be lost
  // with a new buffer each time.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser handles a single message, hence a new one for each request.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kRequestBodyLimit);
    stream.expires_after(kIdleTimeout);
    // The header is read on its own, so the method is known before the body is read.
    auto [ec, read] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    (void)read;
    if (!ec && !parser.is_done()) {
      if (parser.get().method() == http::verb::post) parser.body_limit(kUploadBodyLimit);
      std::tie(ec, read) = co_await http::async_read(stream, buffer, parser, kTuple);
    }
    if (ec) {
      // A malformed request gets a plain refusal; closed or idle connections just end.
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        Request bad{http::verb::get, "/", 11};
        bad.keep_alive(false);
        const auto outcome = co_await send_text(stream, bad, 400);
        log_line(peer.address().to_string() + ":" + std::to_string(peer.port()) +
                 " unreadable request (" + ec.message() + ") " + std::to_string(outcome.status));
      }
      break;
    }
    // Refers into the parser, which lives until the end of this round.
    const auto& req = parser.get();
    const auto outcome = co_await answer(stream, req, site);
    log_line(describe(peer, req, outcome));
    // After a failure the client may have received only part of a body, so another answer on this
    // connection could be taken for the rest of it.
    if (!outcome.failure.empty() || !outcome.keep_alive) break;
  }
  boost::system::error_code ignored;
  // Tells the client that nothing more follows; a peer that has already gone makes this fail,
  // which no longer matters.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Called when a spawned coroutine finishes; the pointer is null if it ended without an exception.
void report_crash(const std::exception_ptr& error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log_line(std::string("connection failed: ") + e.what());
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::io_context& io, Site& site) {
  for (;;) {
    // Each connection gets a strand of its own, so its handlers never run on two threads at once
    // while different connections still run in parallel.
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), kTuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Running out of descriptors passes once connections close: wait instead of spinning.
      log_line("accept failed: " + ec.message());
      asio::steady_timer pause(io, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    // Fetched before the socket is moved into the session, so that the session starts on its
    // connection's strand.
    auto executor = socket.get_executor();
    // Does not wait for the session, so the loop can accept the next connection at once.
    asio::co_spawn(executor, session(beast::tcp_stream(std::move(socket)), site), report_crash);
  }
}

}  // namespace

int serve(const ServeOptions& options) {
  const auto& root = options.root;
  const auto port = options.port;
  // Has to stay declared before io: sessions still suspended at shutdown are destroyed together
  // with io and refer to this.
  Site site;
  site.root = root.native();
  site.rate = options.rate;
  asio::io_context io;
  tcp::acceptor acceptor(io);
  try {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    // Takes effect only between open and bind; it lets a restarted server bind while old
    // connections on the port are still winding down.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    std::cerr << "orbinet-demo-server: cannot listen on 127.0.0.1:" << port << ": "
              << e.code().message() << '\n';
    return 1;
  }
  // Asks the socket, because a requested port of 0 has been replaced by a real one.
  site.port = acceptor.local_endpoint().port();
  // Comes after listen, so a program that waits for this line can connect at once.
  say("http://127.0.0.1:" + std::to_string(site.port) + "/");
  log_line("serving " + root.native() + " on 127.0.0.1:" + std::to_string(site.port) +
           (site.rate == 0 ? std::string()
                           : ", " + std::to_string(site.rate) + " bytes/s per connection"));

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const boost::system::error_code& ec, int signal) {
    // Set when the wait is cancelled, not when a signal arrives.
    if (ec) return;
    log_line("stopping on signal " + std::to_string(signal));
    // Makes run return on all the threads without waiting for open transfers.
    io.stop();
  });
  // Runs on io without a strand, as a single coroutine has only one step pending at a time.
  asio::co_spawn(io, accept_loop(acceptor, io, site), report_crash);

  // Reading files blocks a worker, so several keep the other connections moving meanwhile.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 4U, 8U);
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is a worker too: four workers need three new threads.
  // An unknown core count is reported as 0, which the clamp raises to four.
  for (unsigned i = 1; i < workers; ++i)
    threads.emplace_back([&io] { io.run(); });
  io.run();
  // The threads use io, and destroying one that is not joined would terminate the process.
  for (auto& thread : threads)
    thread.join();
  return 0;
}

}  // namespace orbinet::demo
