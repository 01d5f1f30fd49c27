// The window shell is a module of its own (orbinet-window.so beside the installer), loaded only
// when a window opens: silent mode, --help and --version never map GTK or WebKit. This header is
// all the installer and the module share: the settings, the shell the module returns, and the
// exported entry with the stamp that refuses a module of another build.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/version.hpp>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "shell/page_files.h"
#include "shell/shell.h"

namespace orbinet::shell {

// How long one tracking page may load before the next state's page goes ahead of it, and how
// long the installer's end waits for the last one.
inline constexpr std::chrono::milliseconds kTrackerLoadLimit{3000};

struct WindowSettings {
  std::string title;
  int width = 588;  // the page sets its own size; this is where the window starts
  int height = 388;
  bool automation = false;  // allow WebKitWebDriver to drive the main view (tests)
  // When the process began its work: the start-up's steps are timed from here.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Runs a command from the page on the UI thread; `reply` may be called from any thread.
  std::function<void(const std::string& command, const nlohmann::json& args,
                     const std::function<void(Result<nlohmann::json>)>& reply)>
      on_command;
  // The page served as orbinet://app/: the installer's own, so one module serves every product.
  std::span<const PageFile> page;
  // The module has no log of its own: debug lines go through the installer's.
  std::function<void(std::string_view line)> log_debug;
  // Ends the installer's child processes; called before the process ends.
  std::function<void()> end_children;
  // The tracking pages go the downloads' way: when the environment names a proxy, through it
  // for `scheme` ("http" or "https") only, the other scheme direct; absent: the desktop's
  // settings, as for the downloads.
  struct Proxy {
    std::string scheme;
    std::string address;
  };
  std::optional<Proxy> tracker_proxy;
};

class WindowShell : public Shell {
 public:
  // Runs the event loop until exit(); returns the status given to it.
  virtual int run() = 0;
};

// Builds both windows on the calling (main) thread. Never throws.
using OpenWindows = Result<std::shared_ptr<WindowShell>> (*)(WindowSettings settings) noexcept;

// Raised whenever anything in this header changes shape.
inline constexpr std::uint32_t kWindowModuleAbi = 2;

#define ORBINET_WINDOW_TEXT_(x) #x
#define ORBINET_WINDOW_TEXT(x) ORBINET_WINDOW_TEXT_(x)
// The toolchain and the libraries whose types cross the boundary: both sides must agree.
inline constexpr const char* kWindowModuleBuild =
    "compiler " __VERSION__ "; libstdc++ " ORBINET_WINDOW_TEXT(__GLIBCXX__) "; boost " BOOST_LIB_VERSION
    "; json " ORBINET_WINDOW_TEXT(NLOHMANN_JSON_VERSION_MAJOR) "." ORBINET_WINDOW_TEXT(
        NLOHMANN_JSON_VERSION_MINOR) "." ORBINET_WINDOW_TEXT(NLOHMANN_JSON_VERSION_PATCH);
#undef ORBINET_WINDOW_TEXT
#undef ORBINET_WINDOW_TEXT_

// Its file name, beside the installer's executable, and the name of its one export.
inline constexpr std::string_view kWindowModuleFile = "orbinet-window.so";
inline constexpr const char* kWindowModuleEntry = "orbinet_window_module";

}  // namespace orbinet::shell

extern "C" {
// What the module exports as kWindowModuleEntry. The first three members keep their place in
// every version, so the stamp of any module can be read before anything else is used.
struct OrbinetWindowModule {
  std::uint32_t abi;
  const char* build;
  std::size_t settings_size;
  orbinet::shell::OpenWindows open;
};
}
