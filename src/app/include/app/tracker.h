#pragma once

#include <string>

#include "shell/shell.h"

namespace orbinet::app {

// Loads a tracking address in the hidden tracking window. Never fails the caller: a missing
// window only means the report is lost.
void post_state_to_tracer(const shell::AppHandle& app, const std::string& url);

}  // namespace orbinet::app
