// When a failed request is asked again: one rule for every request the installer makes (the
// feed, a file's first request, a part, a component, the report).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "core/log.h"
#include "net/http_client.h"

namespace orbinet::net {

enum class RetryKind {
  kAtOnce,     // a dropped connection, a cut body: ask again now
  kAfterWait,  // the server asked for time (429, 502, 503, 504): ask again after `wait`
  kFinal,      // this address will not answer otherwise (a 404): no more attempts for it
  kEndRun,     // nothing another request can mend (a full disk, a refused signature)
};

struct RetryDecision {
  RetryKind kind = RetryKind::kAtOnce;
  std::chrono::milliseconds wait{0};
};

// The longest a server's Retry-After is waited for, and the longest backoff.
inline constexpr std::chrono::seconds kLongestWait{30};

// `failures` counts the attempts failed so far, this one included (1 after the first).
RetryDecision decide_retry(const Error& error, int failures);

// Waits as `retry` says when it says to wait (logged to `log` with the address it is for); else
// goes on at once.
asio::awaitable<void> wait_as_asked(const RetryDecision& retry, std::string_view url,
                                    spdlog::logger& log);

// The failure an answer of the wrong status is: "the server answered 503 Service Unavailable",
// with the status and the wait its Retry-After asks for.
Error answer_error(const Response& response);

// What a log line needs to tell an answer by: the status and the headers that decide what the
// installer did with it ("503 Service Unavailable, Retry-After: 7, Content-Length: 0").
std::string describe_answer(const Response& response);

// A Retry-After value: seconds, or an HTTP date, from `now`; nothing when it is neither.
std::optional<std::chrono::milliseconds> parse_retry_after(
    std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace orbinet::net
