// Failures are values: every fallible operation returns Result<T>. Its error says what kind of
// failure it is (code decides by that), the operating system's code where there is one, and the
// human-readable text that ends up in the log, the error report and the page (only people read
// it).
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

namespace orbinet {

enum class ErrorKind {
  kInternal,       // a fault of this program, or nothing more specific is known
  kNetwork,        // no answer: refused, reset, timed out, cut short
  kServerAnswer,   // an answer that is not what was asked for (status, length, range, body)
  kDigest,         // a file whose digest is not the feed's
  kSignature,      // a feed refused: no valid signature, or not what its signature may vouch for
  kDiskFull,       // no space left (or over a quota) on this machine
  kDiskIo,         // any other failure to read or write this machine's files
  kCancelled,      // stopped on purpose: a sibling failed, or the installer quits
  kRefusedByUser,  // the administrator prompt was refused or dismissed
  kBadInput,       // a feed, address, name or setting that cannot be used as it is
  kBusy,           // another run of the installer holds what this one needs
  kProxy,          // the proxy on the way: unreachable, asking for credentials, refusing
};

// Lower-case words for the log ("disk full").
std::string_view to_string(ErrorKind kind);

// The step of an install a failure ended, for the log and the error report.
enum class Phase { kNone, kFeed, kSignature, kDownload, kVerify, kUnpack, kSwap };

// Lower-case words for the log ("the feed"); empty for kNone.
std::string_view to_string(Phase phase);

// Built only through make_error: a converting constructor from text would make Result<std::string>
// (and Result<path>) ambiguous.
struct Error {
  ErrorKind kind = ErrorKind::kInternal;
  int os_code = 0;  // errno, where the failure came from the operating system
  std::string message;
  // A server's answer that was the failure: its status, and the wait it asked for (Retry-After).
  long status = 0;
  std::optional<std::chrono::milliseconds> retry_after;
  Phase phase = Phase::kNone;

  Error() = default;

  // The same failure, its text with `prefix` before it ("cannot write x: " + text).
  [[nodiscard]] Error prefixed(std::string_view prefix) const;
  // The same failure, as one of step `p` unless an inner step already named it.
  [[nodiscard]] Error during(Phase p) const {
    Error e = *this;
    if (e.phase == Phase::kNone) e.phase = p;
    return e;
  }
  // This machine's own failure (its disk), not the server's nor the feed's.
  [[nodiscard]] bool is_local() const {
    return kind == ErrorKind::kDiskFull || kind == ErrorKind::kDiskIo;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind k, int code, std::string text)
      : kind(k), os_code(code), message(std::move(text)) {}
  friend Error make_error(ErrorKind kind, std::string message, int os_code);
};

inline Error make_error(ErrorKind kind, std::string message, int os_code = 0) {
  return {kind, os_code, std::move(message)};
}
inline Error make_error(std::string message) {
  return make_error(ErrorKind::kInternal, std::move(message));
}
// The kind a system error code belongs to: a full disk or quota, else a disk failure.
ErrorKind kind_of_os_error(int code);
// The operating system's text for an errno value (by default the current one), e.g. "No such
// file or directory", with its kind and code.
inline Error errno_error(int code = errno) {
  return make_error(kind_of_os_error(code), std::error_code(code, std::system_category()).message(),
                    code);
}
inline Error make_error(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return errno_error(ec.value());
  }
  return make_error(ErrorKind::kInternal, ec.message());
}

template <class T>
using Result = boost::system::result<T, Error>;

// Lets Result<T>::value() throw when misused; found by argument-dependent lookup.
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

}  // namespace orbinet
