// The window module's shell: GTK 3 windows with WebKitGTK views. The main window shows the page
// and is the only one that may invoke commands or hears events; the hidden tracking window loads
// outside pages in a web context of its own, with no bridge at all. Neither keeps anything on disk.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "shell/window_module.h"

namespace orbinet::shell {

class WebKitShell final : public WindowShell {
 public:
  // Builds both windows; call on the main thread.
  static Result<std::shared_ptr<WebKitShell>> create(WindowSettings settings);
  ~WebKitShell() override;

  int run() override;

  Result<void> emit(std::string_view event, std::string payload_json) override;
  Result<void> navigate_tracker(std::string url) override;
  void close_main_window() override;
  void exit(int status) override;

  struct Impl;

 private:
  explicit WebKitShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orbinet::shell
