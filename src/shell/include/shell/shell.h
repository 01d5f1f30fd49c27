// What the installer's logic needs from its windows. The WebKitGTK shell shows real windows;
// the tests' headless shell records what would have been shown.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orbinet::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTracerWindow = "TRACER_WINDOW";

class Shell {
 public:
  virtual ~Shell() = default;
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Delivers an event with its JSON payload to the main window's page, in call order; the
  // tracking window never gets one. Any thread. Fails when the main window is gone.
  virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
  // Sends the hidden tracking window to `url` once the page it is loading has loaded (or failed,
  // or taken too long): every address is loaded, in call order. Any thread.
  virtual Result<void> navigate_tracker(std::string url) = 0;
  // Closes the main window directly, without the page's close request. Any thread.
  virtual void close_main_window() = 0;
  // Ends the child processes the installer started, then the process, once the tracking
  // window's pages have loaded (or taken too long). Any thread.
  virtual void exit(int status) = 0;
};

// The application handle: any task may hold a clone for as long as it runs.
using AppHandle = std::shared_ptr<Shell>;

}  // namespace orbinet::shell
