#include "core/error.h"

#include <stdexcept>

namespace orbinet {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInternal:
      return "internal";
    case ErrorKind::kNetwork:
      return "network";
    case ErrorKind::kServerAnswer:
      return "server answer";
    case ErrorKind::kDigest:
      return "digest";
    case ErrorKind::kSignature:
      return "signature";
    case ErrorKind::kDiskFull:
      return "disk full";
    case ErrorKind::kDiskIo:
      return "disk I/O";
    case ErrorKind::kCancelled:
      return "cancelled";
    case ErrorKind::kRefusedByUser:
      return "refused by the user";
    case ErrorKind::kBadInput:
      return "bad input";
    case ErrorKind::kBusy:
      return "busy";
    case ErrorKind::kProxy:
      return "proxy";
  }
  return "internal";
}

std::string_view to_string(Phase phase) {
  switch (phase) {
    case Phase::kNone:
      return "";
    case Phase::kFeed:
      return "the feed";
    case Phase::kSignature:
      return "the feed's signature";
    case Phase::kDownload:
      return "the download";
    case Phase::kVerify:
      return "the digest check";
    case Phase::kUnpack:
      return "the unpacking";
    case Phase::kSwap:
      return "placing the new version";
  }
  return "";
}

ErrorKind kind_of_os_error(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorKind::kDiskFull;
    case ECANCELED:
      return ErrorKind::kCancelled;
    default:
      // Unrelated codes land here too, and is_local() is then true for them, so network failures
      // need their kind set explicitly.
      return ErrorKind::kDiskIo;
  }
}

Error Error::prefixed(std::string_view prefix) const {
  Error e = *this;
  e.message.insert(0, prefix);
  return e;
}

void throw_exception_from_error(const Error& e, const boost::source_location& /*loc*/) {
  // Only the text survives the throw; kind and os_code are lost to the catcher.
  throw std::runtime_error(e.message);
}

}  // namespace orbinet
