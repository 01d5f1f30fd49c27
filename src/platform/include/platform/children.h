// Child processes the installer starts (the archive tool), so that quitting can end them.
#pragma once

#include <sys/types.h>

namespace orbinet::platform {

void register_child(pid_t pid);
void unregister_child(pid_t pid);
// Sends SIGTERM to every registered child that is still running.
void terminate_children();

}  // namespace orbinet::platform
