/*
 * Puts a backslash before each backslash and double quote, so neither can end the AppleScript
 * string early.
 */
#include "platform/applescript.h"

namespace orbinet::platform {

std::string admin_applescript(std::string_view command_text) {
  std::string literal;
  for (const char c : command_text) {
    if (c == '\\' || c == '"') literal += '\\';
    literal += c;
  }
  return "do shell script \"" + literal + "\" with administrator privileges";
}

}  // namespace orbinet::platform
