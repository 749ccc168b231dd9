#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/manifest.hpp"

namespace launcher::shell {

enum class Automation { Off, On };

// One top-level window with its web view, built from the manifest's window list.
class AppWindow {
 public:
  AppWindow(const WindowConfig& config, WebKitWebContext* context, Automation automation,
            GdkPixbuf* icon);
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow();

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  WebKitUserContentManager* content_manager() const;

  // Lets the page read answers from the origins of `urls` without their cooperation
  // (Access-Control-Allow-Origin); addresses that name no web origin are skipped.
  void allow_cross_origin(const std::vector<std::string>& urls);

  void load(const std::string& uri);
  void show(const WindowConfig& config);

  // Hands the pointer press that is in progress to the window system, which then moves the
  // window with the pointer. Fails when no button is held down over the page.
  [[nodiscard]] Status start_dragging();

 private:
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer self);

  struct EventFree {
    void operator()(GdkEvent* e) const { gdk_event_free(e); }
  };

  std::string label_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GdkEvent, EventFree> press_;  // the button press still held down, if any
  std::optional<GdkRGBA> background_;           // painted until the page covers it
};

}  // namespace launcher::shell
