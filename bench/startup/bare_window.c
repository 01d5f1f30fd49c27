/* The references for start-up time, built by bench/startup/run:
 *   bare_window URI    a bare WebKitGTK window loading a static page whose script posts one
 *                      message; prints "page ready" when it arrives;
 *   bare_window --no-view  a GTK window with a label and no web view; prints "window drawn"
 *                      once it is first drawn. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* The same start-up marks as the installer's debug log, so the two can be set side by side. */
static void mark(const char *step) {
  printf("start-up: %s\n", step);
  fflush(stdout);
}

static void on_load(WebKitWebView *v, WebKitLoadEvent event, gpointer d) {
  (void)v; (void)d;
  if (event == WEBKIT_LOAD_COMMITTED) mark("the page is committed");
  if (event == WEBKIT_LOAD_FINISHED) mark("the page is loaded");
}

static void on_message(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  (void)m; (void)r; (void)d;
  printf("page ready\n");
  fflush(stdout);
}

static gboolean on_draw(GtkWidget *w, cairo_t *cr, gpointer d) {
  (void)w; (void)cr; (void)d;
  static int drawn = 0;
  if (!drawn++) {
    printf("window drawn\n");
    fflush(stdout);
  }
  return FALSE;
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  mark("main");
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (strcmp(argv[1], "--no-view") == 0) {
    GtkWidget *label = gtk_label_new("Installer");
    gtk_widget_set_size_request(label, 586, 380);
    gtk_container_add(GTK_CONTAINER(window), label);
    g_signal_connect_after(window, "draw", G_CALLBACK(on_draw), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
  }
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::ready", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "ready");
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_widget_set_size_request(view, 586, 380);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  mark("the window is shown");
  gtk_main();
  return 0;
}
