// A feed document's text and its Config, both ways: reading with errors that name the field,
// its record and where in the text it is; writing for the publisher's tool.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "parser/feed.h"

namespace orbinet::parser {

Result<Config> decode_config(std::string_view yaml_text);

// The feed document for `config`, in the form decode_config reads: every text double-quoted
// (so a version such as 1.10 stays text), sizes as plain integers, fields in document order.
std::string encode_config(const Config& config);

}  // namespace orbinet::parser
