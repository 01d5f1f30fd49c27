// Code loaded at run time: the window shell, which only the window mode needs.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace orbinet::platform {

// Loads the shared module at `path` (absolute: no search path is consulted) for the rest of
// the process's life; its libraries' symbols are bound as they are first used. The error
// carries the dynamic loader's own text.
Result<void*> load_module(const std::filesystem::path& path);

// The address of the exported `name` in a loaded module.
Result<void*> module_symbol(void* module, const char* name);

}  // namespace orbinet::platform
