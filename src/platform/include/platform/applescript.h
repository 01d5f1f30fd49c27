#pragma once

#include <string>
#include <string_view>

namespace orbinet::platform {

// "do shell script "<text>" with administrator privileges", the text escaped for AppleScript.
// Pure logic, built on every system so that it is tested where the tests run.
std::string admin_applescript(std::string_view command_text);

}  // namespace orbinet::platform
