#include "net/retry.h"

#include <algorithm>
#include <charconv>
#include <random>
#include <string>

#include <curl/curl.h>

#include "core/redact.h"
#include "runtime/pause.h"

namespace orbinet::net {
namespace {

using std::chrono::milliseconds;

bool asks_for_time(long status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

// 1 s, 2 s, 4 s … at most kLongestWait, each somewhere in its upper half so that many
// installers refused together do not come back together.
milliseconds backoff(int failures) {
  const int doubling = std::clamp(failures - 1, 0, 5);
  const milliseconds ceiling = std::min<milliseconds>(milliseconds(1000 << doubling), kLongestWait);
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<long long> half(ceiling.count() / 2, ceiling.count());
  return milliseconds(half(random));
}

}  // namespace

RetryDecision decide_retry(const Error& error, int failures) {
  switch (error.kind) {
    case ErrorKind::kNetwork:
    case ErrorKind::kDigest:
      return {RetryKind::kAtOnce, {}};
    case ErrorKind::kServerAnswer:
      if (asks_for_time(error.status)) {
        const auto wait = error.retry_after
                              ? std::min<milliseconds>(*error.retry_after, kLongestWait)
                              : backoff(failures);
        return {RetryKind::kAfterWait, wait};
      }
      // A server's own fault may pass; any other status will be the same next time.
      if (error.status == 0 || error.status >= 500) return {RetryKind::kAtOnce, {}};
      return {RetryKind::kFinal, {}};
    case ErrorKind::kProxy:
      // Credentials refused stay refused; a proxy that dropped the request may not next time.
      return error.status == 407 ? RetryDecision{RetryKind::kEndRun, {}}
                                 : RetryDecision{RetryKind::kAtOnce, {}};
    case ErrorKind::kBadInput:
    case ErrorKind::kInternal:
      return {RetryKind::kFinal, {}};
    case ErrorKind::kSignature:
    case ErrorKind::kDiskFull:
    case ErrorKind::kDiskIo:
    case ErrorKind::kCancelled:
    case ErrorKind::kRefusedByUser:
    case ErrorKind::kBusy:
      return {RetryKind::kEndRun, {}};
  }
  return {RetryKind::kFinal, {}};
}

std::optional<milliseconds> parse_retry_after(std::string_view value,
                                              std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec == std::errc() && end == value.data() + value.size()) {
    if (seconds < 0) return std::nullopt;
    // Past any bound the caller applies: a year is as long as it needs to be.
    return milliseconds(std::min<long long>(seconds, 366LL * 24 * 3600) * 1000);
  }
  if (ec == std::errc::result_out_of_range) return milliseconds(366LL * 24 * 3600 * 1000);
  // An HTTP date, as curl reads the dates of its own headers.
  const time_t at = curl_getdate(std::string(value).c_str(), nullptr);
  if (at == -1) return std::nullopt;
  const auto when = std::chrono::system_clock::from_time_t(at);
  return when <= now ? milliseconds(0) : std::chrono::duration_cast<milliseconds>(when - now);
}

asio::awaitable<void> wait_as_asked(const RetryDecision& retry, std::string_view url,
                                    spdlog::logger& log) {
  if (retry.kind != RetryKind::kAfterWait) co_return;
  log.info("{}: asking again in {} ms", redact_address(url), retry.wait.count());
  co_await runtime::pause(retry.wait);
}

std::string describe_answer(const Response& response) {
  std::string text = status_text(response.status());
  for (const char* name :
       {"retry-after", "content-range", "content-length", "content-encoding", "location"}) {
    if (const auto value = response.header(name)) text += std::string(", ") + name + ": " + *value;
  }
  return text;
}

Error answer_error(const Response& response) {
  auto error =
      make_error(ErrorKind::kServerAnswer, "the server answered " + status_text(response.status()));
  error.status = response.status();
  if (const auto value = response.header("retry-after")) {
    error.retry_after = parse_retry_after(*value, std::chrono::system_clock::now());
  }
  return error;
}

}  // namespace orbinet::net
