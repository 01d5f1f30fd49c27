// Child processes the installer starts and waits for (the archive tool), so that quitting can
// end them.
#pragma once

#include <functional>
#include <sys/types.h>

#include "core/error.h"

namespace orbinet::platform {

// Starts a child with `spawn` (a posix_spawn call: 0 or an errno value) and registers it in the
// same step, so that quitting cannot come in between and miss it.
Result<pid_t> start_registered(const std::function<int(pid_t*)>& spawn);

// Waits for the registered child `pid` to end and returns its raw wait status. The child leaves
// the registry before it is reaped: until then its PID cannot be given to another process, so
// quitting never signals a stranger that reused it.
Result<int> wait_registered(pid_t pid);

// Sends SIGTERM to every registered child. Fails when a signal could not be sent, which a child
// that is registered (running, or ended but not yet reaped) never causes.
Result<void> terminate_children();

}  // namespace orbinet::platform
