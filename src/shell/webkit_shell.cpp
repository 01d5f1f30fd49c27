#include "webkit_shell.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <gtk/gtk.h>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <webkit2/webkit2.h>

#include "shell/page_files.h"
#include "shell/script.h"

namespace orbinet::shell {
namespace {

constexpr std::string_view kScheme = "orbinet";
constexpr const char* kAppRoot = "orbinet://app/";
constexpr const char* kHandlerName = "orbinet";
// Events reach the page through this, in the main window only: the tracking window shows pages
// from elsewhere, which must learn nothing of the install.
constexpr const char* kDispatch = "window.__orbinet_dispatch && window.__orbinet_dispatch(";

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

using Page = std::span<const PageFile>;

// `page_slot` is the shell's Page, which outlives every web context.
void serve_page(WebKitURISchemeRequest* request, gpointer page_slot) {
  // File names such as "Nunito Sans-Bold600.ttf" arrive percent-encoded.
  char* decoded = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  const std::string unescaped = decoded != nullptr ? decoded : "";
  g_free(decoded);
  std::string_view path = unescaped;
  if (path.starts_with('/')) path.remove_prefix(1);
  const auto file = find_page_file(*static_cast<const Page*>(page_slot), path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %.*s",
                                static_cast<int>(path.size()), path.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->data(), static_cast<gssize>(file->size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->size()),
                                   std::string(mime_type(path)).c_str());
  g_object_unref(stream);
}

// Ephemeral: nothing of a page (cookies, storage, caches) is kept past the run or written where
// another product's installer, or the next run, would find it. The installer's own page keeps
// nothing either.
WebKitWebContext* make_context(const Page* page) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), serve_page,
                                         const_cast<Page*>(page), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  return context;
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

// The window icons drawn with the page's pictures, smallest first.
GList* window_icons(Page page) {
  GList* icons = nullptr;
  for (const char* name : {"icons/icon-48.png", "icons/icon-256.png"}) {
    const auto file = find_page_file(page, name);
    if (!file) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file->data()), file->size(),
                                nullptr) != FALSE &&
        gdk_pixbuf_loader_close(loader, nullptr) != FALSE) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        icons = g_list_append(icons, g_object_ref(pixbuf));
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return icons;
}

bool is_app_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(kAppRoot);
}

// One window and its view. The pointers belong to the main thread; `alive` lets other threads
// ask whether the window still exists.
struct WindowSlot {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> alive{false};
};

// GTK's "destroy": the window and its view are gone.
void forget_window(GtkWidget* /*window*/, WindowSlot* slot) {
  slot->alive = false;
  slot->window = nullptr;
  slot->view = nullptr;
}

}  // namespace

struct WebKitShell::Impl {
  WindowSettings settings;
  // The start-up's steps, for the debug log: where the time to the first screen goes.
  bool first_command_seen = false;
  void startup_mark(std::string_view step) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - settings.started);
    if (settings.log_debug) {
      settings.log_debug("start-up: " + std::string(step) + " after " + std::to_string(ms.count()) +
                         " ms");
    }
  }
  static void on_main_load(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
    const auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) self->startup_mark("the page is committed");
    if (event == WEBKIT_LOAD_FINISHED) self->startup_mark("the page is loaded");
  }
  WebKitWebContext* main_context = nullptr;
  WebKitWebContext* tracer_context = nullptr;
  WindowSlot main;
  WindowSlot tracer;
  // Gives the main window its icons, if it still exists.
  static gboolean set_window_icons(gpointer data) {
    const auto* self = static_cast<Impl*>(data);
    if (self->main.window == nullptr) return G_SOURCE_REMOVE;
    if (GList* icons = window_icons(self->settings.page)) {
      gtk_window_set_icon_list(GTK_WINDOW(self->main.window), icons);
      g_list_free_full(icons, g_object_unref);
    }
    return G_SOURCE_REMOVE;
  }
  void end_children() const {
    if (settings.end_children) settings.end_children();
  }
  // The tracking window comes up once the main page has made its first call, which the page
  // does after its first frame: a second web process starting beside the first would delay the
  // installer's first screen. Its first page is the blank one, or a tracking page asked for
  // before.
  std::atomic<bool> tracer_due{true};
  // Tracking pages load one after another: a navigation asked while a page loads would cut that
  // load short, and its state would never reach the server. Each waits until the previous load
  // has finished or failed, or for kTrackerLoadLimit. Main thread only.
  std::deque<std::string> tracker_pending;
  bool tracker_loading = false;
  int tracker_cut_short = 0;  // loads abandoned at the limit whose end is still to come
  guint tracker_timer = 0;
  void load_tracker(std::string url) {
    tracker_pending.push_back(std::move(url));
    if (!tracker_loading) next_tracker_page();
  }
  void next_tracker_page() {
    if (tracker_timer != 0) g_source_remove(tracker_timer);
    tracker_timer = 0;
    tracker_loading = false;
    if (tracker_pending.empty() || tracer.view == nullptr) return;
    const std::string url = std::move(tracker_pending.front());
    tracker_pending.pop_front();
    start_tracker_load(url);
  }
  std::string tracker_url;  // the page loading now
  void start_tracker_load(const std::string& url) {
    tracker_loading = true;
    tracker_url = url;
    tracker_timer =
        g_timeout_add(static_cast<guint>(kTrackerLoadLimit.count()), &Impl::on_tracker_limit, this);
    webkit_web_view_load_uri(tracer.view, url.c_str());
  }
  [[nodiscard]] bool tracker_idle() const { return !tracker_loading && tracker_pending.empty(); }
  static void on_tracker_load(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (self->tracker_cut_short > 0) {
      --self->tracker_cut_short;
      return;
    }
    // Loaded or failed: the page's own view shows an error page then.
    self->settings.log_debug("tracking page ended: " + self->tracker_url);
    self->next_tracker_page();
  }
  static gboolean on_tracker_limit(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->tracker_timer = 0;
    // The next load cuts this one short; its end, when it comes, is not the next one's.
    if (!self->tracker_pending.empty()) ++self->tracker_cut_short;
    self->next_tracker_page();
    return G_SOURCE_REMOVE;
  }

  // The last state is on its way to its tracking server when the installer ends: the process
  // waits for it, as long as a load may take.
  gint64 exit_deadline = 0;
  void quit_once_tracked() {
    exit_deadline =
        g_get_monotonic_time() +
        std::chrono::duration_cast<std::chrono::microseconds>(kTrackerLoadLimit).count();
    if (tracker_idle()) {
      gtk_main_quit();
      return;
    }
    constexpr guint kPollMs = 20;
    g_timeout_add(kPollMs, &Impl::on_exit_poll, this);
  }
  static gboolean on_exit_poll(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->tracker_idle() && g_get_monotonic_time() < self->exit_deadline) {
      return G_SOURCE_CONTINUE;
    }
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  void create_tracer(const std::string& first_page) {
    if (!tracer_due.exchange(false)) return;
    // Its own context, no bridge, never shown.
    tracer_context = make_context(&settings.page);
    if (settings.tracker_proxy) use_proxy(tracer_context, *settings.tracker_proxy);
    tracer.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(tracer_context));
    tracer.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Named after its label so that tools can find it; realised (it exists) but never mapped.
    gtk_window_set_title(GTK_WINDOW(tracer.window), std::string(kTracerWindow).c_str());
    gtk_container_add(GTK_CONTAINER(tracer.window), GTK_WIDGET(tracer.view));
    gtk_widget_realize(tracer.window);
    g_signal_connect(tracer.window, "destroy", G_CALLBACK(forget_window), &tracer);
    g_signal_connect(tracer.view, "load-changed", G_CALLBACK(&Impl::on_tracker_load), this);
    tracer.alive = true;
    start_tracker_load(first_page);
  }
  bool intercept_close = false;
  bool closed_by_user = false;
  int exit_status = 0;

  static gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  void handle_window_message(const nlohmann::json& message, JSCValue* value,
                             WebKitScriptMessageReply* reply);
  void evaluate(WebKitWebView* view, const std::string& script) const {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
};

namespace {

// Answers one page call; takes its own references so it can come from any thread.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, Result<nlohmann::json> result) {
  on_main_thread([reply, context, result = std::move(result)]() {
    if (result) {
      const std::string text =
          result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      JSCValue* value = jsc_value_new_from_json(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

}  // namespace

gboolean WebKitShell::Impl::on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer data) {
  auto& self = *static_cast<Impl*>(data);
  // Only the app's own page may call: never a page the main view was tricked into showing.
  if (!is_app_uri(webkit_web_view_get_uri(self.main.view))) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  const auto message = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  if (!message.is_object()) {
    webkit_script_message_reply_return_error_message(reply, "malformed message");
    return TRUE;
  }
  const auto kind = message.find("kind");
  if (kind != message.end() && *kind == "window") {
    self.handle_window_message(message, value, reply);
    return TRUE;
  }
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed message");
    return TRUE;
  }
  if (!self.first_command_seen) {
    self.first_command_seen = true;
    self.startup_mark("the first command");
    // Decoding the icons and handing them to the window system takes tens of milliseconds of
    // this thread, which the web process needs while it starts: they follow the first screen.
    g_idle_add_full(G_PRIORITY_LOW, &Impl::set_window_icons, &self, nullptr);
  }
  const auto args = message.contains("args") ? message.at("args") : nlohmann::json::object();
  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  self.settings.on_command(command->get<std::string>(), args,
                           [reply, context](Result<nlohmann::json> result) {
                             answer(reply, context, std::move(result));
                           });
  // After the command: making the tracking window costs the main thread some milliseconds,
  // which the page's first call need not wait for.
  if (self.tracer_due) self.create_tracer(std::string(kAppRoot) + "trace.html");
  return TRUE;
}

void WebKitShell::Impl::handle_window_message(const nlohmann::json& message, JSCValue* value,
                                              WebKitScriptMessageReply* reply) {
  // Every member is checked for its type here: a wrong one must get an answer, not throw inside
  // a GLib callback (which would end the process).
  const auto member = [&message](const char* name) {
    const auto it = message.find(name);
    return it == message.end() ? nullptr : &*it;
  };
  const auto* op = member("op");
  bool understood = op != nullptr && op->is_string();
  if (understood && *op == "set_size") {
    const auto* width = member("width");
    const auto* height = member("height");
    understood = width != nullptr && height != nullptr && width->is_number_integer() &&
                 height->is_number_integer();
    if (understood && main.view != nullptr) {
      const auto w = width->get<std::int64_t>();
      const auto h = height->get<std::int64_t>();
      if (w > 0 && h > 0 && w <= 8192 && h <= 8192) {
        gtk_widget_set_size_request(GTK_WIDGET(main.view), static_cast<int>(w),
                                    static_cast<int>(h));
      }
    }
  } else if (understood && *op == "intercept_close") {
    const auto* enabled = member("enabled");
    understood = enabled != nullptr && enabled->is_boolean();
    if (understood) intercept_close = enabled->get<bool>();
  } else if (understood && *op == "close") {
    if (main.window != nullptr) gtk_widget_destroy(main.window);
  } else {
    understood = false;
  }
  if (!understood) {
    webkit_script_message_reply_return_error_message(reply, "malformed window message");
    return;
  }
  JSCValue* null_value = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null_value);
  g_object_unref(null_value);
}

Result<std::shared_ptr<WebKitShell>> WebKitShell::create(WindowSettings settings) {
  if (gtk_init_check(nullptr, nullptr) == FALSE)
    return make_error("no display to open a window on");
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  Impl* self = impl.get();

  // Main window: the page, with the bridge.
  self->main_context = make_context(&self->settings.page);
  if (self->settings.automation) {
    webkit_web_context_set_automation_allowed(self->main_context, TRUE);
    g_signal_connect(
        self->main_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, Impl* s) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "orbinet-installer");
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, Impl* s2) { return s2->main.view; }), s);
        }),
        self);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::orbinet",
                   G_CALLBACK(&Impl::on_message), self);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  self->main.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", self->main_context, "user-content-manager", content,
      "is-controlled-by-automation", self->settings.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  // The main window never leaves the app's own pages.
  g_signal_connect(
      self->main.view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer) -> gboolean {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_uri(uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      }),
      nullptr);
  // The page loads while the window is made: its web process takes longest to come up.
  g_signal_connect(self->main.view, "load-changed", G_CALLBACK(&Impl::on_main_load), self);
  webkit_web_view_load_uri(self->main.view, (std::string(kAppRoot) + "index.html").c_str());

  self->main.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(self->main.window), self->settings.title.c_str());
  gtk_widget_set_size_request(GTK_WIDGET(self->main.view), self->settings.width,
                              self->settings.height);
  gtk_window_set_resizable(GTK_WINDOW(self->main.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(self->main.window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(self->main.window), GTK_WIDGET(self->main.view));
  gtk_drag_dest_unset(GTK_WIDGET(self->main.view));
  g_signal_connect(self->main.window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, Impl* s) -> gboolean {
                     if (!s->intercept_close) {
                       // Closed before the page took over: nothing is running that needs the
                       // process, and the hidden tracking window must not keep it alive.
                       s->closed_by_user = true;
                       return FALSE;
                     }
                     s->evaluate(s->main.view,
                                 std::string(kDispatch) + "\"__close_requested\", null)");
                     return TRUE;
                   }),
                   self);
  g_signal_connect(self->main.window, "destroy", G_CALLBACK(forget_window), &self->main);
  g_signal_connect(self->main.window, "destroy", G_CALLBACK(+[](GtkWidget*, Impl* s) {
                     if (!s->closed_by_user) return;
                     s->end_children();
                     gtk_main_quit();
                   }),
                   self);
  self->main.alive = true;
  gtk_widget_show_all(self->main.window);
  self->startup_mark("the window is shown");

  return std::shared_ptr<WebKitShell>(new WebKitShell(std::move(impl)));
}

WebKitShell::WebKitShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebKitShell::~WebKitShell() = default;

int WebKitShell::run() {
  gtk_main();
  return impl_->exit_status;
}

Result<void> WebKitShell::emit(std::string_view event, std::string payload_json) {
  if (!impl_->main.alive) return make_error("the main window is gone");
  std::string script =
      std::string(kDispatch) + js_string_literal(event) + ", " + payload_json + ")";
  on_main_thread([impl = impl_.get(), script = std::move(script)] {
    if (impl->main.view != nullptr) impl->evaluate(impl->main.view, script);
  });
  return {};
}

Result<void> WebKitShell::navigate_tracker(std::string url) {
  if (!impl_->tracer.alive && !impl_->tracer_due) return make_error("the tracking window is gone");
  on_main_thread([impl = impl_.get(), url = std::move(url)]() mutable {
    if (impl->tracer_due) {
      impl->create_tracer(url);  // nothing to wait for yet
    } else {
      impl->load_tracker(std::move(url));
    }
  });
  return {};
}

void WebKitShell::close_main_window() {
  on_main_thread([impl = impl_.get()] {
    if (impl->main.window != nullptr) gtk_widget_destroy(impl->main.window);
  });
}

void WebKitShell::exit(int status) {
  impl_->end_children();
  on_main_thread([impl = impl_.get(), status] {
    impl->exit_status = status;
    impl->quit_once_tracked();
  });
}

}  // namespace orbinet::shell
