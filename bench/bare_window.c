/* The baseline for the start-up benchmark: a bare WebKitGTK window of the launcher's size
 * showing the same page files, read from the front-end output folder through a custom scheme.
 * Usage: bare_window DIST_DIR [--sandbox] [--rgba] [--clear]
 *   --sandbox  turn WebKit's web-process sandbox on, as the launcher does
 *   --rgba     give the window an RGBA visual, as the launcher's transparent window has
 *   --clear    make the view's background transparent, as the launcher's is */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* dist_dir;

static const char* content_type(const char* path) {
  const char* dot = strrchr(path, '.');
  if (dot == NULL) return "application/octet-stream";
  if (strcmp(dot, ".html") == 0) return "text/html";
  if (strcmp(dot, ".js") == 0) return "text/javascript";
  if (strcmp(dot, ".svg") == 0) return "image/svg+xml";
  if (strcmp(dot, ".jpg") == 0) return "image/jpeg";
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = g_build_filename(dist_dir, path, NULL);
  gchar* data = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (!g_file_get_contents(file, &data, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    GInputStream* stream = g_memory_input_stream_new_from_data(data, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(path));
    g_object_unref(stream);
  }
  g_free(file);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: bare_window DIST_DIR [--sandbox] [--rgba] [--clear]\n");
    return 2;
  }
  dist_dir = argv[1];
  gboolean sandbox = FALSE, rgba = FALSE, clear = FALSE;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--sandbox") == 0) sandbox = TRUE;
    if (strcmp(argv[i], "--rgba") == 0) rgba = TRUE;
    if (strcmp(argv[i], "--clear") == 0) clear = TRUE;
  }
  gtk_init(NULL, NULL);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 680);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (rgba) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual != NULL) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  if (clear) {
    const GdkRGBA none = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &none);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
