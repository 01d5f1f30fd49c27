#include "net/retry.h"

#include <gtest/gtest.h>

namespace orbinet::net {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

Error answered(long status, std::optional<milliseconds> retry_after = std::nullopt) {
  auto e = make_error(ErrorKind::kServerAnswer, "the server answered " + status_text(status));
  e.status = status;
  e.retry_after = retry_after;
  return e;
}

// One rule for every request: what is asked again at once, after a wait, never, or not at all
// in this run.
TEST(Retry, DecidedByKindAndStatus) {
  const struct {
    Error error;
    RetryKind kind;
    milliseconds wait;
  } kCases[] = {
      {make_error(ErrorKind::kNetwork, "reset"), RetryKind::kAtOnce, 0ms},
      {make_error(ErrorKind::kServerAnswer, "the answer ended early"), RetryKind::kAtOnce, 0ms},
      {answered(500), RetryKind::kAtOnce, 0ms},
      {answered(503, 7s), RetryKind::kAfterWait, 7s},
      {answered(429, 0s), RetryKind::kAfterWait, 0ms},
      {answered(502, 24h), RetryKind::kAfterWait, kLongestWait},  // bounded
      {answered(404), RetryKind::kFinal, 0ms},
      {answered(403), RetryKind::kFinal, 0ms},
      {answered(416), RetryKind::kFinal, 0ms},
      {make_error(ErrorKind::kDiskFull, "No space left on device"), RetryKind::kEndRun, 0ms},
      {make_error(ErrorKind::kSignature, "refused"), RetryKind::kEndRun, 0ms},
      {make_error(ErrorKind::kProxy, "the proxy dropped it"), RetryKind::kAtOnce, 0ms},
  };
  for (const auto& c : kCases) {
    const auto decided = decide_retry(c.error, 1);
    EXPECT_EQ(decided.kind, c.kind) << c.error.message;
    EXPECT_EQ(decided.wait, c.wait) << c.error.message;
  }
  auto credentials = make_error(ErrorKind::kProxy, "asks for credentials");
  credentials.status = 407;
  EXPECT_EQ(decide_retry(credentials, 1).kind, RetryKind::kEndRun);

  // Without Retry-After: backed off, doubling, each in the upper half of its step, bounded.
  for (int failures = 1; failures <= 8; ++failures) {
    const auto step =
        std::min<milliseconds>(milliseconds(1000 << std::min(failures - 1, 5)), kLongestWait);
    for (int i = 0; i < 20; ++i) {
      const auto decided = decide_retry(answered(429), failures);
      EXPECT_EQ(decided.kind, RetryKind::kAfterWait);
      EXPECT_GE(decided.wait, step / 2) << failures;
      EXPECT_LE(decided.wait, step) << failures;
    }
  }
}

TEST(Retry, RetryAfterInSecondsOrAsADate) {
  const auto now = std::chrono::system_clock::from_time_t(1798934400);  // 2027-01-03T00:00:00Z
  EXPECT_EQ(parse_retry_after("120", now), milliseconds(120s));
  EXPECT_EQ(parse_retry_after(" 0 ", now), 0ms);
  EXPECT_EQ(parse_retry_after("Sun, 03 Jan 2027 00:00:30 GMT", now), milliseconds(30s));
  EXPECT_EQ(parse_retry_after("Sat, 02 Jan 2027 00:00:00 GMT", now), 0ms);  // past: at once
  EXPECT_EQ(parse_retry_after("99999999999999999999999", now),
            milliseconds(366LL * 24 * 3600 * 1000));
  for (const char* junk : {"", "-5", "soon", "12 seconds"}) {
    EXPECT_EQ(parse_retry_after(junk, now), std::nullopt) << junk;
  }
}

}  // namespace
}  // namespace orbinet::net
