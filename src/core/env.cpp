/*
 * Copies an environment variable into an owned string, giving nullopt alike for unset and
 * ill-formed values.
 */
#include "core/env.h"

#include <cstdlib>

#include "core/text.h"

namespace orbinet {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace orbinet
