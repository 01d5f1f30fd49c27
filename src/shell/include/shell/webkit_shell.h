// The product's shell: GTK 3 windows with WebKitGTK views. The main window shows the page and
// is the only one that may invoke commands; the hidden tracking window loads outside pages in a
// web context of its own, with no bridge at all.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "shell/shell.h"

namespace orbinet::shell {

// How long one tracking page may load before the next state's page goes ahead of it, and how
// long the installer's end waits for the last one.
inline constexpr std::chrono::milliseconds kTrackerLoadLimit{3000};

struct WebKitSettings {
  std::string title;
  int width = 588;  // the page sets its own size; this is where the window starts
  int height = 388;
  bool automation = false;  // allow WebKitWebDriver to drive the main view (tests)
  // When the process began its work: the debug log times the start-up's steps from here.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Runs a command from the page on the UI thread; `reply` may be called from any thread.
  std::function<void(const std::string& command, const nlohmann::json& args,
                     const std::function<void(Result<nlohmann::json>)>& reply)>
      on_command;
};

class WebKitShell final : public Shell {
 public:
  // Builds both windows; call on the main thread after gtk_init.
  static Result<std::shared_ptr<WebKitShell>> create(WebKitSettings settings);
  ~WebKitShell() override;

  // Runs the GTK main loop until exit(); returns the status given to it.
  int run();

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
