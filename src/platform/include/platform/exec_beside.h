// Replacing this process with a program that lies beside its executable.
#pragma once

namespace orbinet::platform {

// Runs `name`, found in the folder of the running executable (never on a search path), with
// `argv` in place of this process. Returns only when it could not: the errno value.
int exec_beside(const char* name, char* const* argv);

}  // namespace orbinet::platform
