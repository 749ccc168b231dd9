/*
 * Answers a page's calls about its window and about the application, through two Plugin
 * implementations that choose their reply by the operation string. In both, handle() returns true
 * once it has responded, and false without responding for an operation it doesn't know. The window
 * plugin looks its window up afresh for every call, while the app plugin answers from product data
 * stored by init(), so init() has to come first.
 */
#include "shell/core_services.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

namespace launcher::shell {
namespace {

class WindowService final : public Plugin {
 public:
  explicit WindowService(WindowLookup windows) : windows_(std::move(windows)) {}

  std::string_view name() const override { return "window"; }

  bool handle(ServiceCall& call) override {
    AppWindow* w = windows_(call.window);
    if (w == nullptr || w->window() == nullptr) {
      call.respond(fail(fmt::format("window '{}' not found", call.window)));
      // A missing window counts as handled, whatever the operation: the error above is already the
      // call's one reply.
      return true;
    }
    GtkWindow* window = w->window();
    const auto& op = call.operation;
    if (op == "start_dragging") {
      call.respond(w->start_dragging().map([] { return Json(nullptr); }));
    } else if (op == "close") {
      // This only requests the close, as the title bar's button does. A delete-event handler can
      // still refuse it, so the null reply means asked, not closed.
      gtk_window_close(window);
      call.respond(Json(nullptr));
    } else if (op == "title") {
      call.respond(Json(gtk_window_get_title(window)));
    } else if (op == "inner_size" || op == "outer_size") {
      int width = 0;
      int height = 0;
      gtk_window_get_size(window, &width, &height);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
      // GTK measures in logical pixels and the reply is in device pixels: 800 by 600 at a scale
      // factor of 2 is answered as 1600 by 1200.
      call.respond(Json{{"width", width * scale}, {"height", height * scale}});
    } else if (op == "scale_factor") {
      call.respond(Json(gtk_widget_get_scale_factor(GTK_WIDGET(window))));
    } else if (op == "is_decorated") {
      call.respond(Json(gtk_window_get_decorated(window) != FALSE));
    } else if (op == "is_resizable") {
      call.respond(Json(gtk_window_get_resizable(window) != FALSE));
    } else if (op == "is_maximized") {
      call.respond(Json(gtk_window_is_maximized(window) != FALSE));
    } else if (op == "is_visible") {
      call.respond(Json(gtk_widget_is_visible(GTK_WIDGET(window)) != FALSE));
    } else {
      return false;
    }
    return true;
  }

 private:
  WindowLookup windows_;
};

class AppService final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  [[nodiscard]] Status init(ShellControl& shell) override {
    product_ = shell.manifest().product;
    return {};
  }

  bool handle(ServiceCall& call) override {
    const auto& op = call.operation;
    if (op == "version") {
      call.respond(Json(product_.version));
    } else if (op == "name") {
      call.respond(Json(product_.name));
    } else if (op == "identifier") {
      call.respond(Json(product_.identifier));
    } else if (op == "bundle_type") {
      call.respond(Json(product_.bundle_type));
    } else if (op == "shell_version") {
      // These functions report the WebKitGTK library loaded at run time, which may be newer than
      // the headers the program was built with.
      call.respond(Json(fmt::format("webkitgtk {}.{}.{}", webkit_get_major_version(),
                                    webkit_get_minor_version(), webkit_get_micro_version())));
    } else {
      return false;
    }
    return true;
  }

 private:
  ProductInfo product_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_service(WindowLookup windows) {
  return std::make_unique<WindowService>(std::move(windows));
}

std::unique_ptr<Plugin> make_app_service() { return std::make_unique<AppService>(); }

}  // namespace launcher::shell
