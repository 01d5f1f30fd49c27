// A window module of another build: its stamp names an interface no installer has, and its
// entry must never be called.
#include <cstdlib>

#include "shell/window_module.h"

namespace {

orbinet::Result<std::shared_ptr<orbinet::shell::WindowShell>> open_windows(
    orbinet::shell::WindowSettings /*settings*/) noexcept {
  std::abort();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrbinetWindowModule orbinet_window_module{
    orbinet::shell::kWindowModuleAbi + 1, "another build", sizeof(orbinet::shell::WindowSettings),
    &open_windows};
