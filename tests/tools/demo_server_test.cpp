// The demo server as the installer meets it: the release, the configuration server's fallback
// feed, the report configuration and upload, the tracking pages and the rate cap.
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "support/command.h"
#include "support/scoped.h"
#include "support/upload.h"

namespace orbinet {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using testing::read_file;

// The demo server on a free port over `root`, ended with the test.
class DemoServer {
 public:
  // Forks and executes the server with its standard output going to `out`, then waits for the
  // address it prints as its first line. Port 0 leaves the choice of port to the server, so the
  // tests learn it from that line.
  DemoServer(const fs::path& root, const fs::path& out, const std::vector<std::string>& extra = {})
      : out_(out) {
    std::vector<std::string> args = {ORBINET_DEMO_SERVER, root.string(), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = ::open("/dev/null", O_WRONLY);
      // _exit ends the child without running the exit handlers or flushing the stdio buffers it
      // copied from the test process.
      if (fd < 0 || null < 0 || ::dup2(fd, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      // The pointers lead into the strings of `args`, which must not change before execv; the list
      // ends with a null pointer.
      for (auto& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Waits at most about 200 times 50 ms, 10 seconds. If no full line comes, origin_ stays empty,
    // so each test asserts on it before going on.
    for (int i = 0; i < 200 && origin_.empty(); ++i) {
      const auto text = read_file(out_);
      if (const auto end = text.find('\n'); end != std::string::npos) {
        origin_ = text.substr(0, end);
        // Callers append paths that begin with a slash, and port() needs the digits to be last.
        if (origin_.ends_with('/')) origin_.pop_back();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~DemoServer() {
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it has ended before the test's folders are removed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  [[nodiscard]] const std::string& origin() const { return origin_; }
  [[nodiscard]] std::uint16_t port() const {
    return static_cast<std::uint16_t>(std::stoi(origin_.substr(origin_.rfind(':') + 1)));
  }
  // What it printed for a person, after its address.
  [[nodiscard]] std::string said() const {
    // Reads the file anew on each call, so it shows what the server has written so far.
    const auto text = read_file(out_);
    return text.substr(text.find('\n') + 1);
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  std::string origin_;
};

// One request on its own connection; the whole answer, head and body.
std::string http_get(std::uint16_t port, const std::string& target, const std::string& headers) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  // "Connection: close" asks the server to end the connection, which is what ends the read below.
  // Each line in `headers` must bring its own CRLF, as the blank line is added right after it.
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
  asio::write(socket, asio::buffer(request));
  // Read to the end, but never wait for ever on a server that keeps the connection open: what
  // came by then is the answer, and the test's checks tell it short.
  std::string answer;
  // The error is ignored because end of file is how a complete answer finishes.
  asio::async_read(socket, asio::dynamic_buffer(answer),
                   [](boost::system::error_code, std::size_t) {});
  io.run_for(std::chrono::seconds(30));
  return answer;
}

// Expects an answer with a complete head; the 4 skips the blank line's own bytes.
std::string body_of(const std::string& answer) {
  return answer.substr(answer.find("\r\n\r\n") + 4);
}

class DemoRelease : public ::testing::Test {
 protected:
  void make_release(const std::string& options = "") {
    const auto made =
        testing::run_command(std::string(ORBINET_MAKE_RELEASE) + " " + options + " '" +
                             root_.string() + "' " + ORBINET_DIGEST_TOOL + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  // Runs the installer with a temporary HOME and without the variables that could point it at the
  // user's folders, another feed or a display. The feed address is separate from the origins, so a
  // test can break one and keep the other.
  testing::CommandResult install(const std::string& feed, const std::string& origin) {
    return testing::run_command(
        "env -u XDG_STATE_HOME -u XDG_DATA_HOME -u FEED_URL -u DISPLAY HOME='" +
        home_.path().string() + "' '" + ORBINET_INSTALLER + "' --silent --feed-url '" + feed +
        "' --config-origin=" + origin + " --report-origin=" + origin + " 2>&1");
  }

  testing::TempDir dir_;
  testing::TempDir home_;
  // Built from `dir_`, so it must be declared after it.
  fs::path root_ = dir_ / "release";
};

// Follows one report from end to end: the installer fails, the server stores the upload under the
// release's reports folder, and the unpacked log names the address it was sent to.
TEST_F(DemoRelease, AFailedInstallSendsItsReportAndTheServerStoresIt) {
  make_release("--fail");
  const DemoServer server(root_, dir_ / "server.out");
  ASSERT_FALSE(server.origin().empty());
  const auto r = install(server.origin() + "/latest-mac.yml", server.origin());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("install failed: Download failed"), std::string::npos) << r.out;

  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(root_ / "reports"))
    reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 1U);
  const auto stored = read_file(reports[0]);
  // gunzip gives nothing for a cut or damaged stream, so this also shows that the upload was
  // stored whole.
  const auto log = testing::gunzip(stored);
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("report error to " + server.origin() + "/bugreport/upload"),
            std::string::npos);
  EXPECT_NE(server.said().find("error report stored: " + std::to_string(stored.size()) +
                               " bytes, " + reports[0].string()),
            std::string::npos)
      << server.said();
}

TEST_F(DemoRelease, TheFallbackFeedInstallsWhenTheFeedAddressIsDown) {
  make_release();
  const DemoServer server(root_, dir_ / "server.out");
  ASSERT_FALSE(server.origin().empty());
  // A port nobody listens on any more.
  std::uint16_t closed = 0;
  {
    // The system picks a free port, and leaving the scope closes the acceptor, so a later
    // connection there is refused.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    closed = acceptor.local_endpoint().port();
  }
  const auto r =
      install("http://127.0.0.1:" + std::to_string(closed) + "/latest-mac.yml", server.origin());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(home_ / "Applications/Orbinet Demo.app/AppRun"));
  // A successful install alone would not show which feed was used; this line shows that the
  // configuration server was asked.
  EXPECT_NE(server.said().find("release feed asked for at the configuration server's fallback"),
            std::string::npos)
      << server.said();
}

TEST_F(DemoRelease, TrackingStatesArePrintedAndCappedFilesArriveWhole) {
  make_release();
  const DemoServer server(root_, dir_ / "server.out", {"--rate", "256k"});
  ASSERT_FALSE(server.origin().empty());
  const auto page = http_get(server.port(), "/trace/error.html?state=error&nocache=17", "");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
  EXPECT_NE(server.said().find("tracking page trace/error.html: state error\n"), std::string::npos)
      << server.said();

  const auto file = read_file(root_ / "node_modules-1.0.0.7z");
  // Both ends of a range count: 1000 to 300999 is 300000 bytes, the same slice taken from the file
  // below.
  const auto part =
      http_get(server.port(), "/node_modules-1.0.0.7z", "Range: bytes=1000-300999\r\n");
  EXPECT_EQ(body_of(part), file.substr(1000, 300000));
}

TEST(DemoServerCommandLine, RefusesABadRateOrPort) {
  const testing::TempDir root;
  // Zero, an unknown suffix, a missing value, an empty value and a port above 65535. The root
  // exists, so the refusal comes from the option.
  for (const std::string args : {"--rate 0", "--rate 2x", "--rate", "--rate=", "--port 70000"}) {
    const auto r = testing::run_command(std::string(ORBINET_DEMO_SERVER) + " '" +
                                        root.path().string() + "' " + args + " 2>&1");
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.out.find("usage: orbinet-demo-server ROOT"), std::string::npos) << args;
  }
}

}  // namespace
}  // namespace orbinet
