// The window module's one export: the stamp the installer checks, and the function that opens
// the windows.
#include "shell/window_module.h"

#include <exception>
#include <string>

#include "webkit_shell.h"

namespace {

using orbinet::shell::WindowShell;

orbinet::Result<std::shared_ptr<WindowShell>> open_windows(
    orbinet::shell::WindowSettings settings) noexcept {
  // An exception must not unwind into the installer's frames.
  try {
    auto shell = orbinet::shell::WebKitShell::create(std::move(settings));
    if (!shell) return shell.error();
    return std::shared_ptr<WindowShell>(*shell);
  } catch (const std::exception& e) {
    return orbinet::make_error(std::string("cannot open the window: ") + e.what());
  } catch (...) {
    return orbinet::make_error("cannot open the window");
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrbinetWindowModule orbinet_window_module{
    orbinet::shell::kWindowModuleAbi, orbinet::shell::kWindowModuleBuild,
    sizeof(orbinet::shell::WindowSettings), &open_windows};
