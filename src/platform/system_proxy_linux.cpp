// GIO's proxy resolver for the desktop's settings. GNOME's resolver is taken whatever the
// desktop (most desktops keep their proxy in GNOME's settings): it runs a proxy
// auto-configuration file in glib-networking's PAC runner, a process of its own. The libproxy
// resolver GIO picks elsewhere would run it in this process and load a JavaScript engine.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <memory>

#include "platform/system_proxy.h"

namespace orbinet::platform {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
  void operator()(gchar** p) const { g_strfreev(p); }
  void operator()(GSettings* p) const { g_object_unref(p); }
  void operator()(GError* p) const { g_error_free(p); }
};

constexpr const char* kGnomeSchema = "org.gnome.system.proxy";

bool has_gnome_schema() {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  if (schemas == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, kGnomeSchema, TRUE);
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  return true;
}

GProxyResolver* make_resolver(bool& gnome) {
  // Loads GIO's modules (a settings backend is one), so that their resolvers are known.
  (void)g_settings_backend_get_default();
  GIOExtensionPoint* point = g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  GIOExtension* extension =
      point != nullptr ? g_io_extension_point_get_extension_by_name(point, "gnome") : nullptr;
  // Without its settings schema GNOME's resolver would abort the process.
  if (extension != nullptr && has_gnome_schema()) {
    gnome = true;
    return G_PROXY_RESOLVER(g_object_new(g_io_extension_get_type(extension), nullptr));
  }
  gnome = false;
  return G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default()));
}

// GNOME's settings say whether a proxy auto-configuration file is used, and which: the resolver
// falls back to going direct when that file cannot be had, and the user must be told instead.
void describe_gnome_settings(SystemProxyAnswer& answer) {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  if (schemas == nullptr) return;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(schemas, "org.gnome.system.proxy", TRUE);
  if (schema == nullptr) return;
  g_settings_schema_unref(schema);
  const std::unique_ptr<GSettings, GFree> settings(g_settings_new("org.gnome.system.proxy"));
  const std::unique_ptr<gchar, GFree> mode(g_settings_get_string(settings.get(), "mode"));
  if (g_strcmp0(mode.get(), "auto") != 0) return;
  const std::unique_ptr<gchar, GFree> pac(g_settings_get_string(settings.get(), "autoconfig-url"));
  if (pac && *pac != '\0') answer.pac_url = pac.get();
}

}  // namespace

Result<SystemProxyAnswer> system_proxies(const std::string& url) {
  SystemProxyAnswer answer{.proxies = {}, .source = "the desktop's proxy settings", .pac_url = {}};
  static bool gnome = false;
  // Made once, on first use (thread-safe), and kept for the process.
  static GProxyResolver* const resolver = make_resolver(gnome);
  if (gnome) describe_gnome_settings(answer);
  GError* raw_error = nullptr;
  const std::unique_ptr<gchar*, GFree> proxies(
      g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
  const std::unique_ptr<GError, GFree> error(raw_error);
  if (!proxies) {
    return make_error(ErrorKind::kProxy,
                      "the proxy for " + url + " from " + answer.source +
                          " cannot be found: " + (error ? error->message : "no answer"));
  }
  for (gchar** p = proxies.get(); *p != nullptr; ++p)
    answer.proxies.emplace_back(*p);
  return answer;
}

}  // namespace orbinet::platform
