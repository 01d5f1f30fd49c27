// The command line, kept for options that are read at their point of use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orbinet {

void set_process_args(std::vector<std::string> args);
// The arguments as given, the program path first.
std::vector<std::string> process_args();
// True when an argument equals `option` exactly (no case folding, no prefix matching).
bool has_arg(std::string_view option);

}  // namespace orbinet
