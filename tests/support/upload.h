// Reading what an error report upload carried (its multipart parts and the gzipped log), and
// gzip for servers that encode what they send.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

#include "support/http_server.h"

namespace orbinet::testing {

// zlib's inflate with gzip wrapping: it checks the header, the CRC-32 and the length.
inline std::optional<std::string> gunzip(const std::string& gz) {
  z_stream s{};
  if (inflateInit2(&s, 15 + 16) != Z_OK) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf{};
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  s.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(buf.data());
    s.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - s.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  return whole ? std::optional(out) : std::nullopt;
}

// The gzip form of `data`, as `gzip -9` or a server's gzip_static file holds it.
inline std::string gzip(const std::string& data) {
  z_stream s{};
  if (deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, Z_FINISH);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return rc == Z_STREAM_END ? out : std::string();
}

struct Part {
  std::string head;  // the part's header lines
  std::string body;
};

// Splits a multipart/form-data body at its boundary.
inline std::vector<Part> parse_multipart(const RecordedRequest& request) {
  const auto type = request.header("Content-Type").value_or("");
  const auto boundary = "\r\n--" + type.substr(type.find("boundary=") + 9);
  const std::string body = "\r\n" + request.body;
  std::vector<Part> parts;
  std::size_t at = body.find(boundary);
  while (at != std::string::npos && body.compare(at + boundary.size(), 2, "--") != 0) {
    const auto head_start = at + boundary.size() + 2;
    const auto head_end = body.find("\r\n\r\n", head_start);
    const auto next = body.find(boundary, head_end);
    parts.push_back({body.substr(head_start, head_end - head_start),
                     body.substr(head_end + 4, next - head_end - 4)});
    at = next;
  }
  return parts;
}

}  // namespace orbinet::testing
