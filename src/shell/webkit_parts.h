// The window module's small GTK-side helpers: the hop onto the main thread, its timers, the
// tracking window's proxy and the window icons.
#pragma once

#include <chrono>
#include <functional>
#include <gtk/gtk.h>
#include <span>
#include <utility>
#include <webkit2/webkit2.h>

#include "shell/page_files.h"
#include "shell/tracker_queue.h"
#include "shell/window_module.h"

namespace orbinet::shell {

// Runs `fn` on the GTK main thread, in order with other such calls.
template <class Fn>
void on_main_thread(Fn fn) {
  auto* heap = new Fn(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Fn*>(data); });
}

// The tracking queue's alarms on the main loop's timers.
class MainLoopClock final : public TrackerClock {
 public:
  Alarm start(std::chrono::milliseconds after, std::function<void()> ring) override;
  void cancel(Alarm alarm) override;
};

// Sends `context`'s pages through `proxy` for its scheme only, the other scheme direct.
void use_proxy(WebKitWebContext* context, const WindowSettings::Proxy& proxy);

// The window icons drawn with the page's pictures, smallest first; null when there are none.
GList* window_icons(std::span<const PageFile> page);

}  // namespace orbinet::shell
