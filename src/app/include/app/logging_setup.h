#pragma once

#include "core/error.h"

namespace orbinet::app {

// Start-up's log configuration: level info, or debug with `debug`; standard output and the
// installer's log file (only the file when `to_stdout` is false). Fails when there is no home
// or the log location cannot be written.
Result<void> setup_logging(bool to_stdout = true, bool debug = false);

}  // namespace orbinet::app
