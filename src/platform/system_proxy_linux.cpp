// GIO's proxy resolver follows the desktop's settings (GNOME's through GSettings, others through
// libproxy); a proxy auto-configuration file is run by glib-networking's PAC runner, in a
// process of its own, so no JavaScript engine is loaded here.
#include <gio/gio.h>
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
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  // GNOME's resolver is the one that reads GNOME's settings; libproxy's reads them itself.
  if (g_strcmp0(G_OBJECT_TYPE_NAME(resolver), "GProxyResolverGnome") == 0) {
    describe_gnome_settings(answer);
  }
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
