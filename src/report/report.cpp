/*
 * Asks a server where error reports go, and later posts the end of the installer's log to that
 * address. The first coroutine builds a query, checks the answer and returns the upload address,
 * which the caller passes to the second. The second finds the log, has its tail redacted and
 * compressed on the blocking pool, and sends it as a form with one possible retry. Both use the
 * same id and the same client settings; the first returns its failures, the second just ends.
 */
#include "report/report.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "core/log.h"
#include "core/redact.h"
#include "core/text.h"
#include "net/http_client.h"
#include "net/retry.h"
#include "net/url.h"
#include "platform/paths.h"
#include "report/bug_report_config.h"
#include "runtime/blocking.h"
#include "util/dirs.h"

namespace orbinet::report {
namespace {

constexpr std::string_view kConfigPath = "/bugreport/BugReport.php";
constexpr std::string_view kConfigFailure = "Failed to get bug report config";
// The answer is a short JSON object; anything longer is not one.
constexpr std::size_t kConfigAnswerLimit = std::size_t{64} << 10U;
constexpr int kReportAttempts = 2;
constexpr std::chrono::milliseconds kLongestReportWait{5000};

spdlog::logger& log() {
  return logger(target::kReport);
}

std::string report_app_id(const std::string& app_id) {
  return app_id + ".installer";
}

// Joins origin, path and query, with '?' before the first parameter and '&' before the later ones.
// For id "demo.installer" and version "1.2" the query is
// "?appIdentifier=demo.installer&versionNubmer=1.2&reqType=getconfig". Only the values are
// encoded; one that cannot be encoded fails the whole url.
Result<std::string> config_url(const ReportSettings& settings, std::string_view id,
                               std::string_view version) {
  using Param = std::pair<std::string_view, std::string_view>;
  std::string url = settings.config_origin + std::string(kConfigPath);
  char separator = '?';
  for (const auto& [name, value] : {Param{"appIdentifier", id}, Param{"versionNubmer", version},
                                    Param{"reqType", "getconfig"}}) {
    auto encoded = net::form_encoded(value);
    if (!encoded) return encoded.error();
    url += separator;
    url += name;
    url += '=';
    url += *encoded;
    separator = '&';
  }
  return url;
}

// A fresh client with curl's defaults; the limit keeps a silent server from holding up the
// install, which waits for the upload before it reports its end.
Result<net::HttpClient> report_client(const ReportSettings& settings) {
  return net::build_client({.total_timeout = settings.timeout});
}

// The generator reports a failing random source by throwing; that is turned into a Result here, so
// no exception leaves through the coroutine that calls it.
Result<std::string> random_guid() {
  try {
    boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

}  // namespace

boost::asio::awaitable<Result<std::string>> get_bug_report_config(std::string app_id,
                                                                  std::string version,
                                                                  ReportSettings settings) {
  const std::string id = report_app_id(app_id);
  log().info("start get bug report config, {}, {}", id, version);
  auto url = config_url(settings, id, version);
  if (!url) co_return url.error();
  auto client = report_client(settings);
  if (!client) co_return client.error();
  auto response = co_await client->get(std::move(*url));
  if (!response) co_return response.error();
  // A response may arrive and still carry a failure status, so this is checked apart from the
  // transfer's own error, and before the body is read.
  if (!response->is_success()) {
    log().info("{}", kConfigFailure);
    co_return make_error(std::string(kConfigFailure));
  }
  auto body = co_await response->read_all(kConfigAnswerLimit);
  if (!body) co_return body.error();
  auto config = decode_bug_report_config(*body);
  if (!config) co_return config.error();
  // An answer that decodes well is still refused unless its version is 2 and its address is not
  // empty, so a caller that gets a value can post to it.
  if (config->first != 2 || config->second.empty()) {
    log().info("{}", kConfigFailure);
    co_return make_error(std::string(kConfigFailure));
  }
  co_return std::move(config->second);
}

boost::asio::awaitable<void> report_error_to_server(std::string url, std::string app_id,
                                                    std::string name, std::string version,
                                                    ReportSettings settings) {
  const std::string id = report_app_id(app_id);
  if (!platform::home_dir()) co_return;
  const auto path = util::log_file_path(app_id, name);
  if (!path) co_return;
  log().info("log path is {:?}", path->string());
  std::error_code ec;
  // Without a log there is nothing to send. An error while looking counts as no log, and passing
  // ec keeps exists from throwing.
  if (!std::filesystem::exists(*path, ec) || ec) co_return;
  if (!is_valid_utf8(path->native())) co_return;
  // On the blocking pool, off the transfers' workers. The log's own lines hide credentials
  // already; lines an older installer or another program left there may not.
  const auto gz = co_await runtime::blocking([&]() -> Result<std::vector<std::uint8_t>> {
    // The order matters: addresses can only be found in plain text, so redaction comes before
    // compression. Cutting the tail first bounds the work for both to kReportedLogLimit bytes.
    auto tail = read_file_tail(*path, kReportedLogLimit);
    if (!tail) return tail.error();
    return compress_bytes(redact_addresses_in(*tail));
  });
  if (!gz) co_return;
  const auto guid = random_guid();
  if (!guid) co_return;

  // Built once, outside the loop, so that a second attempt sends the same guid and the same log as
  // the first. name and version are moved into it and must not be read afterwards.
  net::Form form = {
      {"app_id", id, std::nullopt},
      {"app_detail_name", std::move(name), std::nullopt},
      {"app_version", std::move(version), std::nullopt},
      {"email", settings.sender, std::nullopt},
      {"error_code", "9999", std::nullopt},
      {"os_type", "mac", std::nullopt},
      {"guid", *guid, std::nullopt},
      {"uid", "00:00:00:00:00:00", std::nullopt},
      // Named ".zip" although it is a gzip stream: the report server expects this name.
      {"upload1", std::string(gz->begin(), gz->end()), id + "-mac.zip"},
  };
  auto client = report_client(settings);
  if (!client) co_return;
  // The user's message waits for the report: a second attempt at most, after a short wait.
  for (int failures = 0;;) {
    const auto response = co_await client->post(url, form);
    std::optional<Error> failed;
    if (!response) {
      failed = response.error();
    } else if (response->is_success()) {
      log().info("report data sent successfully!");
      co_return;
    } else {
      log().info("Failed to send form data: {}", response->status());
      failed = net::answer_error(*response);
    }
    // The first failure makes the count 1 and may lead to another attempt; the second makes it 2,
    // which equals kReportAttempts, and ends the coroutine. kFinal and kEndRun end it at the first
    // failure already.
    auto retry = net::decide_retry(*failed, ++failures);
    if (failures >= kReportAttempts || retry.kind == net::RetryKind::kFinal ||
        retry.kind == net::RetryKind::kEndRun) {
      co_return;
    }
    // The wait chosen by decide_retry is only ever shortened: 30 seconds become 5, while 1 second
    // stays 1.
    retry.wait = std::min(retry.wait, kLongestReportWait);
    co_await net::wait_as_asked(retry, url, log());
  }
}

}  // namespace orbinet::report
