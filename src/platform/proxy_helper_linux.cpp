// orbinet-proxy-helper URL: the desktop's proxies for URL, one a line, after a line "pac" or
// "pac <address>" naming the proxy auto-configuration file the settings use. Run by the
// installer, so that GLib, its modules and their threads stay out of the installer's process.
// GNOME's resolver is taken whatever the desktop (most desktops keep their proxy in GNOME's
// settings): it runs a proxy auto-configuration file in glib-networking's PAC runner, a process
// of its own. The libproxy resolver GIO picks elsewhere would run it here, with a JavaScript
// engine; it serves only where GNOME's is missing.
#include <cstdio>
#include <gio/gio.h>
#include <memory>
#include <string>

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
  // GNOME's module alone: choosing by extension would pick libproxy's on another desktop.
  const char* module_path = ORBINET_GIO_MODULE_DIR "/libgiognomeproxy.so";
  if (has_gnome_schema() && g_file_test(module_path, G_FILE_TEST_IS_REGULAR)) {
    g_io_extension_point_register(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
    GIOModule* module = g_io_module_new(module_path);
    if (g_type_module_use(G_TYPE_MODULE(module)) != FALSE) {
      if (const GType type = g_type_from_name("GProxyResolverGnome"); type != 0) {
        gnome = true;
        return G_PROXY_RESOLVER(g_object_new(type, nullptr));
      }
    }
  }
  gnome = false;
  return G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default()));
}

// GNOME's settings say whether a proxy auto-configuration file is used, and which: the resolver
// falls back to going direct when that file cannot be had, and the user must be told instead.
std::string pac_file() {
  const std::unique_ptr<GSettings, GFree> settings(g_settings_new(kGnomeSchema));
  const std::unique_ptr<gchar, GFree> mode(g_settings_get_string(settings.get(), "mode"));
  if (g_strcmp0(mode.get(), "auto") != 0) return {};
  const std::unique_ptr<gchar, GFree> pac(g_settings_get_string(settings.get(), "autoconfig-url"));
  return pac ? std::string(pac.get()) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: orbinet-proxy-helper URL\n", stderr);
    return 2;
  }
  bool gnome = false;
  GProxyResolver* resolver = make_resolver(gnome);
  const std::string pac = gnome ? pac_file() : std::string();
  GError* raw_error = nullptr;
  const std::unique_ptr<gchar*, GFree> proxies(
      g_proxy_resolver_lookup(resolver, argv[1], nullptr, &raw_error));
  const std::unique_ptr<GError, GFree> error(raw_error);
  if (!proxies) {
    std::printf("error %s\n", error ? error->message : "no answer");
    return 1;
  }
  std::printf("pac%s%s\n", pac.empty() ? "" : " ", pac.c_str());
  for (gchar** p = proxies.get(); *p != nullptr; ++p)
    std::printf("%s\n", *p);
  return 0;
}
