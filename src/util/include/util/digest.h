// File digests in the forms a release feed publishes them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orbinet::util {

// Padded base64 of `size` bytes, as a feed publishes digests.
std::string encode_base64(const unsigned char* data, std::size_t size);

// MD5 of the file: lower-case hex (32 characters) or, with `base64`, padded base64 (24).
Result<std::string> calc_md5(std::string_view path, bool base64);

// SHA-512 of the file: lower-case hex (128 characters) or, with `base64`, padded base64 (88).
Result<std::string> calc_sha512(std::string_view path, bool base64);

// SHA-256 of the file in lower-case hex (64 characters). Never follows a symbolic link at the
// last step: a link where a file was recorded is not that file.
Result<std::string> calc_sha256_nofollow(std::string_view path);

// SHA-256 of `bytes` in lower-case hex (64 characters).
std::string sha256_hex(std::string_view bytes);
// SHA-512 of `bytes` in the feed's form (padded standard base64, as calc_sha512(path, true)).
std::string sha512_base64(std::string_view bytes);

// The digests a feed publishes, told apart by their form: 32 characters are MD5 in hex, any
// other is SHA-512 in base64.
enum class DigestKind { kNone, kMd5, kSha512 };
DigestKind digest_kind_of(std::string_view feed_digest);

// Whether the text is a SHA-512 in the form calc_sha512(path, true) gives: 88 characters of
// padded standard base64, no other spelling of the same bytes.
bool is_sha512_digest(std::string_view feed_digest);

// A digest taken piece by piece, in the feed's form of its kind: what calc_md5(path, false) or
// calc_sha512(path, true) give for the same bytes.
class Hasher {
 public:
  // kNone takes bytes and gives an empty digest.
  explicit Hasher(DigestKind kind);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view bytes);
  // Once, after the last update.
  Result<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orbinet::util
