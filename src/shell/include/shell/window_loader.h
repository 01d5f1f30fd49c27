// The installer's side of the window module.
#pragma once

#include "core/error.h"
#include "shell/window_module.h"

namespace orbinet::shell {

// Loads the window module from beside the running executable and checks that it was built
// with this installer. The failure says which file and why, in the dynamic loader's words.
Result<OpenWindows> load_window_module();

}  // namespace orbinet::shell
