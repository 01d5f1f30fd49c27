// The run's proxy settings beside the environment's variables: --proxy and --proxy-user, and
// the system's settings for requests that nothing else routes.
#pragma once

#include "app/command_line.h"
#include "core/error.h"
#include "runtime/runtime.h"

namespace orbinet::app {

// Reads the proxy password from standard input when --proxy-user is given.
Result<void> configure_proxies(runtime::Runtime& rt, const CommandLine& line);

}  // namespace orbinet::app
