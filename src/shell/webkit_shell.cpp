#include "webkit_shell.h"

#include <atomic>
#include <chrono>
#include <gtk/gtk.h>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <webkit2/webkit2.h>

#include "shell/bridge_message.h"
#include "shell/page_files.h"
#include "shell/page_scheme.h"
#include "shell/script.h"
#include "shell/tracker_queue.h"
#include "webkit_parts.h"

namespace orbinet::shell {
namespace {

constexpr const char* kHandlerName = "orbinet";
// Events reach the page through this, in the main window only: the tracking window shows pages
// from elsewhere, which must learn nothing of the install.
constexpr const char* kDispatch = "window.__orbinet_dispatch && window.__orbinet_dispatch(";

using Page = std::span<const PageFile>;

// `page_slot` is the shell's Page, which outlives every web context.
void serve_page(WebKitURISchemeRequest* request, gpointer page_slot) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto file =
      answer_page_request(*static_cast<const Page*>(page_slot), path != nullptr ? path : "");
  if (!file) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(
      file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->data.size()),
                                   file->mime_type.c_str());
  g_object_unref(stream);
}

// Ephemeral: nothing of a page (cookies, storage, caches) is kept past the run or written where
// another product's installer, or the next run, would find it. The installer's own page keeps
// nothing either.
WebKitWebContext* make_context(const Page* page) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page,
                                         const_cast<Page*>(page), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kPageScheme).c_str());
  return context;
}

// A navigation's address, which may be missing.
bool is_app_uri(const char* uri) {
  return uri != nullptr && shell::is_app_uri(std::string_view(uri));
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
  // The tracking addresses, each loaded once the one before has had its turn. Main thread only.
  MainLoopClock clock;
  TrackerQueue tracker{clock, kTrackerLoadLimit,
                       [this](const std::string& url) {
                         if (tracer.view == nullptr) return false;
                         webkit_web_view_load_uri(tracer.view, url.c_str());
                         return true;
                       },
                       [this](std::string_view line) {
                         if (settings.log_debug) settings.log_debug(line);
                       }};
  static void on_tracker_load(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Impl*>(data)->tracker.load_ended();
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
    tracker.push(first_page);
  }
  bool intercept_close = false;
  bool closed_by_user = false;
  int exit_status = 0;

  static gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  void run_command(const CommandMessage& command, JSCValue* value, WebKitScriptMessageReply* reply);
  void apply_window_message(const BridgeMessage& message);
  void make_main_view();
  void make_main_window();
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
  const char* sender = webkit_web_view_get_uri(self.main.view);
  char* text = jsc_value_to_json(value, 0);
  const auto message =
      parse_bridge_message(sender != nullptr ? sender : "", text != nullptr ? text : "null");
  g_free(text);
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, message.error().message.c_str());
    return TRUE;
  }
  if (const auto* command = std::get_if<CommandMessage>(&*message)) {
    self.run_command(*command, value, reply);
    return TRUE;
  }
  self.apply_window_message(*message);
  JSCValue* null_value = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null_value);
  g_object_unref(null_value);
  return TRUE;
}

void WebKitShell::Impl::run_command(const CommandMessage& command, JSCValue* value,
                                    WebKitScriptMessageReply* reply) {
  if (!first_command_seen) {
    first_command_seen = true;
    startup_mark("the first command");
    // Decoding the icons and handing them to the window system takes tens of milliseconds of
    // this thread, which the web process needs while it starts: they follow the first screen.
    g_idle_add_full(G_PRIORITY_LOW, &Impl::set_window_icons, this, nullptr);
  }
  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  settings.on_command(command.cmd, command.args, [reply, context](Result<nlohmann::json> result) {
    answer(reply, context, std::move(result));
  });
  // After the command: making the tracking window costs the main thread some milliseconds,
  // which the page's first call need not wait for.
  if (tracer_due) create_tracer(std::string(kAppRoot) + "trace.html");
}

void WebKitShell::Impl::apply_window_message(const BridgeMessage& message) {
  if (const auto* size = std::get_if<SetSizeMessage>(&message)) {
    if (main.view != nullptr && size->drawable()) {
      gtk_widget_set_size_request(GTK_WIDGET(main.view), static_cast<int>(size->width),
                                  static_cast<int>(size->height));
    }
  } else if (const auto* intercept = std::get_if<InterceptCloseMessage>(&message)) {
    intercept_close = intercept->enabled;
  } else if (std::holds_alternative<CloseMessage>(message)) {
    if (main.window != nullptr) gtk_widget_destroy(main.window);
  }
}

// The main window's view: the page, with the bridge; it starts loading at once.
void WebKitShell::Impl::make_main_view() {
  main_context = make_context(&settings.page);
  if (settings.automation) {
    webkit_web_context_set_automation_allowed(main_context, TRUE);
    g_signal_connect(
        main_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, Impl* s) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "orbinet-installer");
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, Impl* s2) { return s2->main.view; }), s);
        }),
        this);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::orbinet",
                   G_CALLBACK(&Impl::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  main.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", main_context, "user-content-manager", content,
      "is-controlled-by-automation", settings.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  // The main window never leaves the app's own pages.
  g_signal_connect(
      main.view, "decide-policy",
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
  g_signal_connect(main.view, "load-changed", G_CALLBACK(&Impl::on_main_load), this);
  webkit_web_view_load_uri(main.view, (std::string(kAppRoot) + "index.html").c_str());
}

void WebKitShell::Impl::make_main_window() {
  main.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(main.window), settings.title.c_str());
  gtk_widget_set_size_request(GTK_WIDGET(main.view), settings.width, settings.height);
  gtk_window_set_resizable(GTK_WINDOW(main.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(main.window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(main.window), GTK_WIDGET(main.view));
  gtk_drag_dest_unset(GTK_WIDGET(main.view));
  g_signal_connect(
      main.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Impl* s) -> gboolean {
        if (!s->intercept_close) {
          // Closed before the page took over: nothing is running that needs the
          // process, and the hidden tracking window must not keep it alive.
          s->closed_by_user = true;
          return FALSE;
        }
        s->evaluate(s->main.view, std::string(kDispatch) + "\"__close_requested\", null)");
        return TRUE;
      }),
      this);
  g_signal_connect(main.window, "destroy", G_CALLBACK(forget_window), &main);
  g_signal_connect(main.window, "destroy", G_CALLBACK(+[](GtkWidget*, Impl* s) {
                     if (!s->closed_by_user) return;
                     s->end_children();
                     gtk_main_quit();
                   }),
                   this);
}

Result<std::shared_ptr<WebKitShell>> WebKitShell::create(WindowSettings settings) {
  if (gtk_init_check(nullptr, nullptr) == FALSE)
    return make_error("no display to open a window on");
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->make_main_view();
  impl->make_main_window();
  impl->main.alive = true;
  gtk_widget_show_all(impl->main.window);
  impl->startup_mark("the window is shown");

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
      impl->tracker.push(std::move(url));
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
    // The last state is on its way to its tracking server: the process waits for it, as long as
    // a load may take.
    impl->tracker.when_idle([] { gtk_main_quit(); });
  });
}

}  // namespace orbinet::shell
