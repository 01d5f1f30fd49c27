/*
 * Logs a tracking address in redacted form, then navigates the app's tracker to it; without an app
 * it stops there, and failure is only logged.
 */
#include "app/tracker.h"

#include "core/log.h"
#include "core/redact.h"

namespace orbinet::app {

void post_state_to_tracer(const shell::AppHandle& app, const std::string& url) {
  logger(target::kMain).info("postStateToTracker {}", redact_address(url));
  if (!app) return;
  if (auto sent = app->navigate_tracker(url); !sent) {
    logger(target::kMain).debug("tracking window unavailable: {}", sent.error().message);
  }
}

}  // namespace orbinet::app
