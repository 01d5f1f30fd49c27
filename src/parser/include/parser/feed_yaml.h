// A feed document's text and its Config, both ways: reading with errors that name the field,
// its record and where in the text it is; writing for the publisher's tool.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "parser/feed.h"

namespace orbinet::parser {

// What a feed may decode to, counting each text's bytes and each record's own size. A document
// without aliases stays well below it whatever its size under the feed's byte limit; aliases,
// which copy what they name, cannot make a small document a huge Config.
inline constexpr std::size_t kDecodedSizeLimit = std::size_t{32} << 20U;

Result<Config> decode_config(std::string_view yaml_text,
                             std::size_t decoded_limit = kDecodedSizeLimit);

// The feed document for `config`, in the form decode_config reads: every text double-quoted
// (so a version such as 1.10 stays text), sizes as plain integers, fields in document order.
std::string encode_config(const Config& config);

}  // namespace orbinet::parser
