// Reading a feed document's text into a Config, with errors that name the field, its record
// and where in the text it is.
#pragma once

#include <string_view>

#include "core/error.h"
#include "parser/feed.h"

namespace orbinet::parser {

Result<Config> decode_config(std::string_view yaml_text);

}  // namespace orbinet::parser
