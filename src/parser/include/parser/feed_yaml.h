// A feed document's text and its Config, both ways: reading with errors that name the field,
// its record and where in the text it is; writing for the publisher's tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "parser/feed.h"

namespace orbinet::parser {

// What a feed may expand to, every alias read out where it stands: yaml-cpp holds each node (about
// half a kilobyte), and an alias repeats what it names. A release feed has a few dozen nodes; the
// text limit is what the feed's bytes could hold four times over.
struct DecodeLimits {
  std::uint64_t nodes = 100'000;
  std::uint64_t text = std::uint64_t{32} << 20U;
};

// A document past the limits is refused before it is built.
Result<Config> decode_config(std::string_view yaml_text, DecodeLimits limits = {});

// The feed document for `config`, in the form decode_config reads: every text double-quoted
// (so a version such as 1.10 stays text), sizes as plain integers, fields in document order.
std::string encode_config(const Config& config);

}  // namespace orbinet::parser
