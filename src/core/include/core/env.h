#pragma once

#include <optional>
#include <string>

namespace orbinet {

// An environment variable that is set and holds valid UTF-8 text (it may be empty).
std::optional<std::string> env_text(const char* name);

}  // namespace orbinet
