/*
 * Ties the window to GLib, WebKit and GdkPixbuf: one-shot timers on the main loop, a proxy for a
 * single scheme, and window icons decoded from the page's files. The functions share no state;
 * what needs care is who frees each C object.
 */
#include "webkit_parts.h"

#include <string>

namespace orbinet::shell {

TrackerClock::Alarm MainLoopClock::start(std::chrono::milliseconds after,
                                         std::function<void()> ring) {
  using Ring = std::function<void()>;
  // The callback outlives this call, so it moves to the heap. GLib runs the last function when the
  // source goes, whether it rang or was cancelled, and that frees it.
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<Ring*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Ring(std::move(ring)), [](gpointer data) { delete static_cast<Ring*>(data); });
}

void MainLoopClock::cancel(Alarm alarm) {
  g_source_remove(alarm);
}

void use_proxy(WebKitWebContext* context, const WindowSettings::Proxy& proxy) {
  // No default proxy: the other scheme goes direct. GLib wants a scheme where curl assumes one.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(nullptr, nullptr);
  const std::string address =
      proxy.address.find("://") == std::string::npos ? "http://" + proxy.address : proxy.address;
  webkit_network_proxy_settings_add_proxy_for_scheme(settings, proxy.scheme.c_str(),
                                                     address.c_str());
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      settings);
  webkit_network_proxy_settings_free(settings);
}

GList* window_icons(std::span<const PageFile> page) {
  GList* icons = nullptr;
  for (const char* name : {"icons/icon-48.png", "icons/icon-256.png"}) {
    const auto file = find_page_file(page, name);
    if (!file) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file->data()), file->size(),
                                nullptr) != FALSE &&
        gdk_pixbuf_loader_close(loader, nullptr) != FALSE) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        // The loader owns its pixbuf, so the list takes a reference of its own to outlast the
        // unref below. The caller has to release both the list and these references.
        icons = g_list_append(icons, g_object_ref(pixbuf));
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return icons;
}

}  // namespace orbinet::shell
