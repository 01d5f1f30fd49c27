// File digests in the forms a release feed publishes them.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orbinet::util {

// MD5 of the file: lower-case hex (32 characters) or, with `base64`, padded base64 (24).
Result<std::string> calc_md5(std::string_view path, bool base64);

// SHA-512 of the file: lower-case hex (128 characters) or, with `base64`, padded base64 (88).
Result<std::string> calc_sha512(std::string_view path, bool base64);

}  // namespace orbinet::util
