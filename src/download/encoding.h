// Content encodings a server applies though the installer asks for bodies as they are stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/http_client.h"

namespace orbinet::download {

// The answer's content encoding in lower case, when it has one other than identity.
std::optional<std::string> content_encoding(const net::Response& response);

// Whether the bytes of an answer can be taken: an encoding the client decodes, on the whole
// file (`whole`); a range of an encoded body cannot be decoded from its middle, and an encoding
// the client does not know would be written as it came.
Result<void> check_identity(const net::Response& response, std::string_view name, bool whole);

}  // namespace orbinet::download
