// File digests in the forms a release feed publishes them.
#pragma once

#include <cstddef>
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

}  // namespace orbinet::util
