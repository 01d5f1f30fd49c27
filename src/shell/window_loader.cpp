/*
 * Loads the window module that sits beside the running executable and returns its function for
 * opening windows. Each step hands its error straight back, so the pointer is returned only once
 * the module's stamp has matched this build.
 */
#include "shell/window_loader.h"

#include <string>

#include "platform/module.h"
#include "platform/process.h"

namespace orbinet::shell {

Result<OpenWindows> load_window_module() {
  // Only from beside the real executable: no variable, search path or working directory may
  // choose the code that runs.
  const auto dir = platform::executable_dir();
  if (!dir) return dir.error();
  const auto path = *dir / kWindowModuleFile;
  const auto module = platform::load_module(path);
  if (!module) return module.error().prefixed("cannot load the window module: ");
  const auto entry = platform::module_symbol(*module, kWindowModuleEntry);
  if (!entry) return entry.error().prefixed("not a window module: " + path.string() + ": ");
  const auto* exported = static_cast<const OrbinetWindowModule*>(*entry);
  // The chain stops at the first mismatch, so abi is compared before the later fields are relied
  // on, and build is tested for null before string_view reads it. The size check matters because
  // open takes a WindowSettings by value, so both sides must agree on its layout.
  if (exported->abi != kWindowModuleAbi || exported->build == nullptr ||
      std::string_view(exported->build) != kWindowModuleBuild ||
      exported->settings_size != sizeof(WindowSettings) || exported->open == nullptr) {
    return make_error("the window module " + path.string() +
                      " belongs to another build of the installer (interface " +
                      std::to_string(exported->abi) + ", this one needs " +
                      std::to_string(kWindowModuleAbi) + " built by " + kWindowModuleBuild + ")");
  }
  return exported->open;
}

}  // namespace orbinet::shell
