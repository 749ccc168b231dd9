#include "shell/app_window.hpp"

#include "shell/gobject_ptr.hpp"
#include "shell/native_background.hpp"
#include "shell/origin.hpp"

namespace launcher::shell {

AppWindow::AppWindow(const WindowConfig& config, WebKitWebContext* context, Automation automation,
                     GdkPixbuf* icon)
    : label_(config.label) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window_, config.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(window_, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(window_, config.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window_, config.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window_, config.focus ? TRUE : FALSE);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (icon != nullptr) gtk_window_set_icon(window_, icon);

  if (config.transparent) {
    // Without a compositing manager there is no RGBA visual; the page then paints on black.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr) {
      gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }

  // Until the page's first frame arrives the window shows the page's background colour, natively:
  // the X server fills the window with it as it maps, and GTK paints it under the view.
  if (GdkRGBA colour; !config.background_color.empty() &&
                      gdk_rgba_parse(&colour, config.background_color.c_str()) != FALSE) {
    background_ = colour;
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                       set_native_background(widget, *static_cast<AppWindow*>(self)->background_);
                     }),
                     this);
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) {
                       gdk_cairo_set_source_rgba(cr, &*static_cast<AppWindow*>(self)->background_);
                       cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                       cairo_paint(cr);
                       return FALSE;  // the view draws over it
                     }),
                     this);
  }

  const auto manager =
      GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  // The page is light (CSS animations over a still picture), so GPU compositing buys nothing, and
  // where OpenGL is software (virtual machines, remote desktops, older laptops) setting it up
  // kept the window black for seconds on every start. Painting on the CPU shows the page at once
  // on every machine and keeps no OpenGL context in the web process.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", manager.get(), "settings",
                                       settings.get(), "is-controlled-by-automation",
                                       automation == Automation::On, nullptr));
  if (background_) {
    // The view's own frames before the page has laid out are in that colour too, not clear.
    webkit_web_view_set_background_color(view_, &*background_);
  } else if (config.transparent) {
    const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // The page is the whole interface: no Back, Forward or Reload from a right click.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&AppWindow::on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&AppWindow::on_button_release), this);
  // window.close() from the page, or an automation session closing its browsing context.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<AppWindow*>(self);
                     w->window_ = nullptr;
                     w->view_ = nullptr;
                   }),
                   this);
}

AppWindow::~AppWindow() {
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

WebKitUserContentManager* AppWindow::content_manager() const {
  return webkit_web_view_get_user_content_manager(view_);
}

void AppWindow::allow_cross_origin(const std::vector<std::string>& urls) {
  std::vector<std::string> patterns;
  for (const auto& url : urls) {
    if (auto pattern = cross_origin_pattern(url)) patterns.push_back(std::move(*pattern));
  }
  if (patterns.empty()) return;
  std::vector<const gchar*> list;
  list.reserve(patterns.size() + 1);
  for (const auto& pattern : patterns) list.push_back(pattern.c_str());
  list.push_back(nullptr);
  webkit_web_view_set_cors_allowlist(view_, list.data());
}

void AppWindow::load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

void AppWindow::show(const WindowConfig& config) {
  if (config.maximized) gtk_window_maximize(window_);
  if (config.fullscreen) gtk_window_fullscreen(window_);
  if (config.visible_on_all_workspaces) gtk_window_stick(window_);
  if (!config.visible) {
    gtk_widget_realize(GTK_WIDGET(window_));
    return;
  }
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (config.focus) gtk_window_present(window_);
}

Status AppWindow::start_dragging() {
  if (window_ == nullptr || !press_) return fail("start_dragging: no mouse button is held down");
  const auto& press = press_->button;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  gdk_window_begin_move_drag_for_device(
      gdk_window, gdk_event_get_device(press_.get()), static_cast<gint>(press.button),
      static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
  press_.reset();  // the window system owns this press now
  return {};
}

gboolean AppWindow::on_button_press(GtkWidget* /*widget*/, GdkEventButton* event, gpointer self) {
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<AppWindow*>(self)->press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  }
  return FALSE;  // the page still sees the press
}

gboolean AppWindow::on_button_release(GtkWidget* /*widget*/, GdkEventButton* /*event*/,
                                      gpointer self) {
  static_cast<AppWindow*>(self)->press_.reset();
  return FALSE;
}

}  // namespace launcher::shell
