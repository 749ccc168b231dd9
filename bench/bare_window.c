/* The anchors of the start-up benchmark, each a bare window of the launcher's size:
 *   bare_window --no-view                   a GTK window and nothing in it (the floor)
 *   bare_window DIST_DIR [--no-compositing] a WebKitGTK view with its default settings showing
 *                                           the same page files, read from the front-end
 *                                           output folder through a custom scheme; optionally
 *                                           with GPU compositing off */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Set in main before the scheme is registered and read by serve for every request. It points into
   argv, so it is not freed, and it stays NULL with --no-view, where serve is not registered. */
static const char* dist_dir;

/* The suffix is taken from the last dot and compared with its case, so "/app.min.js" gives ".js"
   and text/javascript, while an unlisted suffix gives the generic binary type. */
static const char* content_type(const char* path) {
  const char* dot = strrchr(path, '.');
  if (dot == NULL) return "application/octet-stream";
  if (strcmp(dot, ".html") == 0) return "text/html";
  if (strcmp(dot, ".js") == 0) return "text/javascript";
  if (strcmp(dot, ".svg") == 0) return "image/svg+xml";
  if (strcmp(dot, ".jpg") == 0) return "image/jpeg";
  if (strcmp(dot, ".woff2") == 0) return "font/woff2";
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
    /* Every request has to be finished, with an error or a stream, or its load would stay pending. */
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    /* The stream takes over data and releases it with g_free, so data must not be freed here as
       well. */
    GInputStream* stream = g_memory_input_stream_new_from_data(data, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(path));
    /* Drops only this function's reference; the request keeps its own while WebKit reads the
       stream. */
    g_object_unref(stream);
  }
  g_free(file);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: bare_window --no-view | DIST_DIR [--no-compositing]\n");
    return 2;
  }
  gtk_init(NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 680);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  if (strcmp(argv[1], "--no-view") != 0) {
    dist_dir = argv[1];
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    /* Module scripts and fonts are fetched under CORS rules, which a custom scheme takes part in
       only once it is registered for them. */
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    GtkWidget* view = webkit_web_view_new_with_context(context);
    if (argc > 2 && strcmp(argv[2], "--no-compositing") == 0) {
      webkit_settings_set_hardware_acceleration_policy(
          webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
          WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
