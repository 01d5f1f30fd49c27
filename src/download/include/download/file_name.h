#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orbinet::download {

// The last segment of the address's path as written (percent-escapes kept), in lower case;
// the query and fragment play no part. An address that is not absolute, or whose path has no
// last segment, has no file name.
Result<std::string> get_file_name(std::string_view address);

}  // namespace orbinet::download
