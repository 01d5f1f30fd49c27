// The six commands the page invokes, by name, with a JSON object of arguments.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "install/install_command.h"
#include "runtime/runtime.h"
#include "runtime/task_scope.h"
#include "shell/shell.h"

namespace orbinet::app {

// How long quit_app waits between closing the main window and ending the process.
inline constexpr std::chrono::milliseconds kQuitDelay{1500};

// What every command reaches, made once in main (tests make their own).
struct CommandContext {
  shell::AppHandle app;
  std::chrono::milliseconds quit_delay = kQuitDelay;
  install::InstallSettings install;
  // The runtime the asynchronous commands run on.
  runtime::Runtime* runtime = nullptr;
  // The running install belongs here: quitting stops it at once.
  std::shared_ptr<runtime::TaskScope> installs;
};

// Cancels every install of `installs` and waits until they have ended, but not past `deadline`:
// whether they did. One still running then is abandoned (the process ends without it; the next
// run settles what it left, and the kernel releases its lock).
boost::asio::awaitable<bool> stop_installs(runtime::TaskScope& installs,
                                           std::chrono::steady_clock::time_point deadline);

// Called exactly once per command, with its JSON result or the rejection text; synchronous
// commands answer before dispatch returns, asynchronous ones later from a runtime thread.
using Reply = std::function<void(Result<nlohmann::json>)>;

// Routes a page call. Unknown names, and arguments that are missing or not strings, are
// rejected without running anything.
void dispatch(std::string_view command, const nlohmann::json& args, const CommandContext& context,
              const Reply& reply);

}  // namespace orbinet::app
