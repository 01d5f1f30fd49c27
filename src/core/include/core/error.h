// Failures are values: every fallible operation returns Result<T>, whose error carries the
// human-readable text that ends up in the log, the error report and the page.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

namespace orbinet {

// Built only through make_error: a converting constructor from text would make Result<std::string>
// (and Result<path>) ambiguous.
struct Error {
  std::string message;

  Error() = default;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(std::string text, std::nullptr_t /*tag*/) : message(std::move(text)) {}
  friend Error make_error(std::string message);
};

inline Error make_error(std::string message) {
  return Error(std::move(message), nullptr);
}
// The operating system's text for an I/O failure, e.g. "No such file or directory".
inline Error make_error(const std::error_code& ec) {
  return make_error(ec.message());
}
// The operating system's text for an errno value (by default the current one).
inline Error errno_error(int code = errno) {
  return make_error(std::error_code(code, std::system_category()));
}

template <class T>
using Result = boost::system::result<T, Error>;

// Lets Result<T>::value() throw when misused; found by argument-dependent lookup.
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

}  // namespace orbinet
