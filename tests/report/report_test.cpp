/*
 * Exercises error reporting against a local HTTP server: asking for the upload address,
 * compressing the installer's log and posting it as a multipart form. The fixture moves HOME and
 * the state folder into a temporary directory, so a test decides whether a log exists by writing
 * one before it uploads. Replies are set as routes first, then the coroutine is run to its end,
 * and then the recorded requests and captured log lines are compared. The compression tests at the
 * end call the compressor directly, without a server.
 */
#include "report/report.h"

#include <map>
#include <regex>
#include <zlib.h>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/runtime.h"
#include "support/upload.h"

namespace orbinet::report {
namespace {

using namespace std::chrono_literals;
using testing::gunzip;
using testing::HttpServer;
using testing::parse_multipart;
using testing::Reply;

// The same words serve as the returned error's message, there without the prefix.
const std::string kFailureLine = "[orbinet::report][INFO] Failed to get bug report config";

std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A gzip member header with no optional fields, time 0, the flags of level 6 and OS "unknown".
const std::string kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// Decodes an application/x-www-form-urlencoded query.
std::map<std::string, std::string> parse_query(const std::string& query) {
  // Undoes both form encodings: "+" becomes a space and "%2F" becomes "/". A multi-byte character
  // is rebuilt one byte at a time, so "%C3%A9" gives the two bytes of "é".
  const auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        // An escape cut short at the end, such as "%2", fails the size test and is copied as it
        // stands. Two characters that do not start a hex number make stoi throw, which fails the
        // test.
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // For "a=1&b", the first round takes "a=1" and moves start to 4, the second takes "b" up to the
  // end at 5, and start becomes 6, which ends the loop. Because of <=, an empty query or a
  // trailing "&" adds an entry with an empty key, so a stray separator shows up in the comparison.
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view pair = std::string_view(query).substr(start, end - start);
    const auto eq = std::min(pair.find('='), pair.size());
    // A pair without "=" has eq at its size; the inner min keeps substr in range and the value
    // comes out empty. A repeated key keeps its last value.
    out[decode(pair.substr(0, eq))] = decode(pair.substr(std::min(eq + 1, pair.size())));
    start = end + 1;
  }
  return out;
}

class Report : public ::testing::Test {
 protected:
  // Must stay the first member: the two environment settings below are initialised from its path.
  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  testing::ScopedEnv state_env_{"XDG_STATE_HOME", (home_ / "state").string()};
  HttpServer server_;

  [[nodiscard]] ReportSettings settings(std::string_view origin_path = "",
                                        std::chrono::milliseconds timeout = 5000ms) const {
    return {.config_origin = server_.url(origin_path),
            .sender = "reports@acme.invalid",
            .timeout = timeout};
  }
  [[nodiscard]] std::filesystem::path log_file() const {
    // The folder and file name follow from the id "com.acme.app" and the name "Acme" that upload()
    // passes; change them together.
    return home_ / "state/com.acme.app.installer/Acme Installer.log";
  }
  void write_log(const std::string& content) const {
    std::filesystem::create_directories(log_file().parent_path());
    testing::write_file(log_file(), content);
  }
};

Result<std::string> ask(std::string app_id, std::string version, ReportSettings settings) {
  return testing::block_on(
      get_bug_report_config(std::move(app_id), std::move(version), std::move(settings)));
}

void upload(const std::string& url, ReportSettings settings) {
  testing::block_on(
      report_error_to_server(url, "com.acme.app", "Acme", "1.1.3", std::move(settings)));
}

TEST_F(Report, ConfigAnswers) {
  // An empty address stands for a returned error. The flag separates answers that are refused with
  // a log line from those that fail without one.
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::string> address;
    bool logged;  // "Failed to get bug report config"
  };
  // Unusable statuses, versions other than 2 and an empty address are logged. Bodies that cannot
  // be read as the expected object fail silently. The version's range shows the border: 4294967295
  // still fits 32 unsigned bits and is refused as a version, while 4294967296 does not fit and
  // counts as malformed. 2.0 is malformed too, since only an integer is taken.
  const std::vector<Case> cases = {
      {"version 2",
       {.body = R"({"version":2,"server_url":"http://r/up","x":{"version":1}})"},
       "http://r/up",
       false},
      // Only the top level counts for duplicates.
      {"nested duplicate",
       {.body = R"({"server_url":"u","o":{"a":1,"a":2},"version":2})"},
       "u",
       false},
      {"version 1", {.body = R"({"version":1,"server_url":"http://r/up"})"}, std::nullopt, true},
      {"largest version",
       {.body = R"({"version":4294967295,"server_url":"u"})"},
       std::nullopt,
       true},
      {"empty address", {.body = R"({"version":2,"server_url":""})"}, std::nullopt, true},
      {"404", {.status = 404, .body = R"({"version":2,"server_url":"u"})"}, std::nullopt, true},
      {"500", {.status = 500}, std::nullopt, true},
      {"missing version", {.body = R"({"server_url":"u"})"}, std::nullopt, false},
      {"missing address", {.body = R"({"version":2})"}, std::nullopt, false},
      {"duplicated version",
       {.body = R"({"version":2,"server_url":"u","version":2})"},
       std::nullopt,
       false},
      {"duplicated address",
       {.body = R"({"server_url":"u","version":2,"server_url":"u"})"},
       std::nullopt,
       false},
      {"negative", {.body = R"({"version":-1,"server_url":"u"})"}, std::nullopt, false},
      {"fraction", {.body = R"({"version":1.5,"server_url":"u"})"}, std::nullopt, false},
      {"float two", {.body = R"({"version":2.0,"server_url":"u"})"}, std::nullopt, false},
      {"too large", {.body = R"({"version":4294967296,"server_url":"u"})"}, std::nullopt, false},
      {"null address", {.body = R"({"version":2,"server_url":null})"}, std::nullopt, false},
      {"array", {.body = R"([2,"u"])"}, std::nullopt, false},
      {"not JSON", {.body = "<html>oops</html>"}, std::nullopt, false},
      {"trailing text", {.body = R"({"version":2,"server_url":"u"} x)"}, std::nullopt, false},
      {"broken body",
       {.body = "{", .content_length = 100, .close_after = true},
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps earlier lines out of the exact comparison below.
    const testing::LogCapture log;
    server_.route("/bugreport/BugReport.php", testing::serve_reply(c.reply));
    const auto got = ask("com.acme.app", "1.1.3", settings());
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.address);
    // For the silent failures the message is left unchecked; only the missing address and the
    // missing log line count.
    if (!got && c.logged) {
      EXPECT_EQ(got.error().message, "Failed to get bug report config");
    }
    std::vector<std::string> expected = {
        "[orbinet::report][INFO] start get bug report config, com.acme.app.installer, 1.1.3"};
    if (c.logged) expected.push_back(kFailureLine);
    EXPECT_EQ(log.lines(), expected);
  }
}

TEST_F(Report, ConfigQueryIsFormEncoded) {
  server_.route("/base/bugreport/BugReport.php",
                testing::serve_reply({.body = R"({"version":2,"server_url":"u"})"}));
  // An unescaped "&" would split this id into "com.acme app" and a second key x, and the map
  // comparison would fail. The next call does the same for "+", which would come back as a space
  // if sent bare.
  ASSERT_TRUE(ask("com.acme app&x=1/é", "", settings("/base")));
  ASSERT_TRUE(ask("com.acme.app", "1.1.3 beta+1", settings("/base")));
  const auto requests = server_.requests("/base/bugreport/BugReport.php");
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method, "GET");
  using Query = std::map<std::string, std::string>;
  // The empty version is still sent as a key with no value, and ".installer" is added before the
  // id is encoded.
  EXPECT_EQ(parse_query(requests[0].query),
            (Query{{"appIdentifier", "com.acme app&x=1/é.installer"},
                   {"versionNubmer", ""},
                   {"reqType", "getconfig"}}));
  EXPECT_EQ(parse_query(requests[1].query), (Query{{"appIdentifier", "com.acme.app.installer"},
                                                   {"versionNubmer", "1.1.3 beta+1"},
                                                   {"reqType", "getconfig"}}));
}

TEST_F(Report, UploadsTheGzippedLogAfterEightTextParts) {
  const testing::LogCapture log;
  std::string content;
  for (int i = 0; i < 500; ++i)
    content += "[2024-01-01][00:00:00][orbinet][INFO] line " + std::to_string(i) + "\n";
  write_log(content);
  // 201 rather than 200, to show that success is not tied to one status.
  server_.route("/upload", testing::serve_reply({.status = 201}));
  upload(server_.url("/upload"), settings());

  const auto requests = server_.requests("/upload");
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  const auto parts = parse_multipart(requests[0]);
  ASSERT_EQ(parts.size(), 9U);
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"app_id", "com.acme.app.installer"},
      {"app_detail_name", "Acme"},
      {"app_version", "1.1.3"},
      {"email", "reports@acme.invalid"},
      {"error_code", "9999"},
      {"os_type", "mac"},
      {"guid", ""},
      {"uid", "00:00:00:00:00:00"}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The whole head is compared, so an additional header on a text part fails here.
    EXPECT_EQ(parts[i].head, "Content-Disposition: form-data; name=\"" + texts[i].first + "\"");
    // The guid differs from run to run, so its empty entry only holds the place; its shape is
    // checked below as a version 4 UUID, with 4 opening the third group and 8, 9, a or b the
    // fourth.
    if (texts[i].first != "guid") {
      EXPECT_EQ(parts[i].body, texts[i].second);
    }
  }
  EXPECT_TRUE(std::regex_match(
      parts[6].body,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << parts[6].body;
  EXPECT_EQ(parts[8].head,
            "Content-Disposition: form-data; name=\"upload1\"; "
            "filename=\"com.acme.app.installer-mac.zip\"");
  EXPECT_EQ(parts[8].body.substr(0, kGzipHeader.size()), kGzipHeader);
  EXPECT_EQ(gunzip(parts[8].body), content);

  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[orbinet::report][INFO] log path is \"" + log_file().string() + "\"",
                             "[orbinet::report][INFO] report data sent successfully!"}));
}

// A log longer than a report carries (another program's lines, an older installer's) goes up as
// its last whole lines within the limit, and an address in them keeps no credentials.
TEST_F(Report, UploadsTheEndOfALongLogWithoutCredentials) {
  std::string content;
  // The dashes vary from 0 to 112, so line ends fall at uneven distances and the cut is unlikely
  // to meet one by chance.
  for (int i = 0; content.size() < 3 * kReportedLogLimit; ++i) {
    content += "[2024-01-01][00:00:00][orbinet][INFO] line " + std::to_string(i) + " " +
               std::string(static_cast<std::size_t>(i % 113), '-') + "\n";
  }
  content +=
      "[2024-01-01][00:00:00][orbinet][INFO] get http://user:pa%23ss@h/latest-mac.yml "
      "error: https://h/a.7z?X-Amz-Signature=5ec2e7 answered 403\n";
  write_log(content);
  server_.route("/upload", testing::serve_reply({.status = 201}));
  upload(server_.url("/upload"), settings());

  const auto requests = server_.requests("/upload");
  ASSERT_EQ(requests.size(), 1U);
  // This bounds the whole request, form parts included; the unpacked log is bounded separately
  // below.
  EXPECT_LE(requests[0].body.size(), kReportedLogLimit);
  const auto parts = parse_multipart(requests[0]);
  ASSERT_EQ(parts.size(), 9U);
  const auto sent = gunzip(parts[8].body);
  ASSERT_TRUE(sent);
  EXPECT_LE(sent->size(), kReportedLogLimit);
  // Dropping a partial first line costs at most 157 bytes plus the digits of i, and masking the
  // two secrets takes off 12 more, so a correct cut stays within 200 bytes of the limit.
  EXPECT_GT(sent->size(), kReportedLogLimit - 200);
  EXPECT_TRUE(sent->starts_with("[2024-01-01]")) << sent->substr(0, 80);
  EXPECT_TRUE(
      sent->ends_with("get http://***@h/latest-mac.yml error: "
                      "https://h/a.7z?X-Amz-Signature=*** answered 403\n"));
  // The rest is the file's, from a line's start.
  const auto before = content.substr(0, content.rfind("[2024", content.size() - 2));
  // The last line is removed from both sides because masking changed it. Searching back from size
  // - 2 finds the start of that line, and what remains must match the file byte for byte.
  EXPECT_TRUE(before.ends_with(sent->substr(0, sent->rfind("[2024", sent->size() - 2))));
}

// The outcome line follows each answer; a server's passing fault is asked once more, at once or
// after the wait it asks for (bounded: the user's message waits for the report), another status
// is not.
TEST_F(Report, UploadStatusDecidesTheLogLineAndASecondAttempt) {
  write_log("log\n");
  struct Row {
    Reply reply;
    std::string line;
    // Counts requests and outcome lines alike, since each attempt writes its own line: a 500 gives
    // two of both.
    std::size_t requests;
    // Empty when no pause was made, also for the 500, whose second attempt follows at once. The
    // 503 asks for 3600 s and gets a single wait of 5000 ms.
    std::vector<std::chrono::milliseconds> waits;
  };
  for (const auto& [reply, line, requests, waits] : std::vector<Row>{
           {{.status = 200}, "report data sent successfully!", 1, {}},
           {{.status = 299}, "report data sent successfully!", 1, {}},
           {{.status = 500}, "Failed to send form data: 500", 2, {}},
           {{.status = 404}, "Failed to send form data: 404", 1, {}},
           {{.status = 503, .headers = {{"Retry-After", "3600"}}},
            "Failed to send form data: 503",
            2,
            {5000ms}},
       }) {
    const testing::LogCapture log;
    const testing::RecordedPauses pauses;
    // A server for each row starts the request count at zero.
    HttpServer server;
    server.route("/upload", testing::serve_reply(reply));
    upload(server.url("/upload"), settings());
    EXPECT_EQ(log.lines_with("[orbinet::report][INFO] " + line).size(), requests) << reply.status;
    EXPECT_EQ(server.requests("/upload").size(), requests) << reply.status;
    EXPECT_EQ(pauses.waits(), waits) << reply.status;
  }
}

TEST_F(Report, NoLogFileNoUpload) {
  const testing::LogCapture log;
  // The route would accept an upload, so the empty request list shows that none was tried. The
  // path is logged even though the file is missing.
  server_.route("/upload", testing::serve_reply({}));
  upload(server_.url("/upload"), settings());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[orbinet::report][INFO] log path is \"" +
                                                  log_file().string() + "\""});
  EXPECT_TRUE(server_.requests().empty());
}

// The install waits for the upload: a server that takes the request and never answers must not
// hold it beyond the limit. Neither outcome line is written then.
TEST_F(Report, SilentServersEndWithinTheTimeout) {
  const testing::LogCapture log;
  write_log("log\n");
  server_.route("/upload", testing::serve_reply({.status = 200, .header_delay = 20s}));
  server_.route(
      "/bugreport/BugReport.php",
      testing::serve_reply(
          {.body = R"({"version":2,"server_url":"u"})", .drip_bytes = 1, .drip_interval = 100ms}));
  auto start = std::chrono::steady_clock::now();
  upload(server_.url("/upload"), settings("", 700ms));
  // Two attempts of 700 ms make about 1.4 s, well under 3 s, while the reply's headers would take
  // 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(server_.requests("/upload").size(), 2U);  // a timeout is asked once more, at once
  // The two searches cover the success line and the failure line.
  EXPECT_EQ(log.lines_with("report data").size() + log.lines_with("form data").size(), 0U);

  // A config answer that keeps trickling in is cut off as well.
  start = std::chrono::steady_clock::now();
  // The 30-byte body arrives one byte every 100 ms, so a limit on silence between bytes would
  // never trigger at 700 ms. Only a limit on the whole answer ends this in time.
  EXPECT_FALSE(ask("com.acme.app", "1.1.3", settings("", 700ms)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Compress, OneGzipMemberWithAFixedHeaderAtLevelSix) {
  const testing::TempDir dir;
  std::string content;
  for (int i = 0; i < 20000; ++i)
    content += "record " + std::to_string(i * 7919 % 1000) + "\n";
  testing::write_file(dir / "log", content);
  const auto gz = compress_file_to_bytes(dir / "log");
  ASSERT_TRUE(gz) << gz.error().message;
  const auto bytes = text(*gz);
  EXPECT_EQ(bytes.substr(0, kGzipHeader.size()), kGzipHeader);
  EXPECT_EQ(gunzip(bytes), content);

  // The deflate data between header and trailer is what a raw level-6 stream gives.
  z_stream s{};
  // Negative window bits make zlib write bare deflate data, with no header or trailer, so it can
  // be compared with the middle of the member.
  ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound needs the initialised stream. A buffer of that size lets one deflate call with
  // Z_FINISH reach the stream's end.
  std::string raw(deflateBound(&s, content.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(content.data());
  s.avail_in = static_cast<uInt>(content.size());
  s.next_out = reinterpret_cast<Bytef*>(raw.data());
  s.avail_out = static_cast<uInt>(raw.size());
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  // total_out has to be read before deflateEnd releases the stream.
  raw.resize(s.total_out);
  deflateEnd(&s);
  // A gzip member here is 10 header bytes, the deflate data and an 8-byte trailer, hence 18 bytes
  // less than the whole.
  EXPECT_EQ(bytes.substr(10, bytes.size() - 18), raw);

  testing::write_file(dir / "empty", "");
  const auto empty = compress_file_to_bytes(dir / "empty");
  ASSERT_TRUE(empty);
  // An empty file still gives a complete member that unpacks to nothing, not an error or an empty
  // result.
  EXPECT_EQ(gunzip(text(*empty)), "");
}

TEST(Compress, FileSystemErrorsAreReturned) {
  const testing::TempDir dir;
  const auto missing = compress_file_to_bytes(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  // Linux lets a directory be opened for reading but refuses the read itself, so this case differs
  // from the missing file, which cannot be opened at all.
  const auto directory = compress_file_to_bytes(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "Is a directory");
}

}  // namespace
}  // namespace orbinet::report
