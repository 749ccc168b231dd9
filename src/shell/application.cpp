#include "shell/application.hpp"

#include <fmt/format.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "shell/core_services.hpp"
#include "shell/origin.hpp"
#include "shell/page_console.hpp"

namespace launcher::shell {
namespace {

GObjectPtr<GdkPixbuf> load_icon() {
  const auto png = window_icon_png();
  const auto stream = GObjectPtr<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr));
  return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
}

// "2.0.1" -> {2, 0, 1}; missing parts are 0.
std::array<guint64, 3> version_parts(const std::string& version) {
  std::array<guint64, 3> parts{};
  std::size_t i = 0;
  for (const char c : version) {
    if (c == '.') {
      if (++i == parts.size()) break;
    } else if (c >= '0' && c <= '9') {
      parts[i] = parts[i] * 10 + static_cast<guint64>(c - '0');
    } else {
      break;
    }
  }
  return parts;
}

}  // namespace

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::command_handler(HandlerFactory factory) {
  handler_factory_ = std::move(factory);
  return *this;
}

Result<std::unique_ptr<Application>> AppBuilder::build(AppContext context, StartOptions options) {
  // The program name is the window's class (WM_CLASS on X11, the application id on Wayland),
  // which docks match with the desktop entry; set in code, a restart keeps it.
  const auto& id = context.manifest.product.identifier;
  g_set_prgname(id.c_str());
  if (gtk_init_check(nullptr, nullptr) == FALSE)
    return fail("failed to initialise GTK (no display?)");
  gdk_set_program_class(id.c_str());  // after the toolkit's start, which sets a capitalised one
  auto app = std::make_unique<Application>(std::move(context), std::move(options));
  app->commands_ = handler_factory_ ? handler_factory_(app->events_, app->tasks_)
                                    : CommandSink([](const Invocation&) { return false; });
  Application* raw = app.get();
  app->plugins_.push_back(
      make_window_service([raw](std::string_view label) { return raw->find_window(label); }));
  app->plugins_.push_back(make_app_service());
  for (auto& plugin : plugins_) app->plugins_.push_back(std::move(plugin));
  plugins_.clear();
  for (auto& plugin : app->plugins_) {
    if (auto ready = plugin->init(*app); !ready) {
      return fail(
          fmt::format("plug-in {} failed to initialise: {}", plugin->name(), ready.error()));
    }
  }
  return app;
}

Application::Application(AppContext context, StartOptions options)
    : context_(std::move(context)), options_(std::move(options)) {}

// Reads the manifest in development builds.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
std::string Application::trusted_origin() const {
#ifdef VELMORA_DEV_SERVER
  return context_.manifest.dev_url;
#else
  return std::string(ASSET_ORIGIN);
#endif
}

std::string Application::page_uri(const WindowConfig& config) const {
  return trusted_origin() + "/" + config.url;
}

void Application::enable_automation(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* app = static_cast<Application*>(self);
        auto* info = webkit_application_info_new();
        webkit_application_info_set_name(info, app->context_.manifest.product.name.c_str());
        const auto v = version_parts(app->context_.manifest.product.version);
        webkit_application_info_set_version(info, v[0], v[1], v[2]);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // The session drives the window we already have; it never opens another.
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                           auto* a = static_cast<Application*>(data);
                           return a->windows_.empty() ? nullptr : a->windows_.front()->view();
                         }),
                         app);
      }),
      this);
}

void Application::run() {
  WebKitWebContext* web_context = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(web_context, TRUE);
  scheme_ = std::make_unique<AssetScheme>(context_.assets, context_.manifest.frame_policy);
  scheme_->register_on(web_context);
  if (options_.automation == Automation::On) enable_automation(web_context);
  icon_ = load_icon();

  const std::string origin = trusted_origin();
  for (const auto& config : context_.manifest.windows) {
    auto window =
        std::make_unique<AppWindow>(config, web_context, options_.automation, icon_.get());
    auto policy = std::make_unique<NavigationPolicy>(origin);
    policy->attach(window->view());
    auto bridge =
        std::make_unique<Bridge>(config.label, origin, context_.permissions, plugins_, commands_);
    bridge->attach(window->view(), window->content_manager());
    attach_page_console(window->content_manager());
    window->allow_cross_origin(options_.cross_origin_allowed);
    // Events go to every page; with the one window of the manifest that is this view.
    if (windows_.empty()) {
      events_.attach(window->view());
      // A flush already queued for this loop iteration must not reach a destroyed view.
      g_signal_connect(window->view(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer events) {
                         static_cast<EventDelivery*>(events)->detach();
                       }),
                       &events_);
    }
    g_signal_connect(window->window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* app = static_cast<Application*>(self);
                       if (--app->open_windows_ == 0) gtk_main_quit();
                     }),
                     this);
    ++open_windows_;
    window->load(page_uri(config));
    window->show(config);
    windows_.push_back(std::move(window));
    policies_.push_back(std::move(policy));
    bridges_.push_back(std::move(bridge));
  }

  // A session ending or a terminal's Ctrl+C still saves the settings on the way out.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        signal,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  gtk_main();
  exit(0);
}

AppWindow* Application::find_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

GtkWindow* Application::window(std::string_view label) {
  AppWindow* w = find_window(label);
  return w != nullptr ? w->window() : nullptr;
}

void Application::run_exit_hooks() {
  for (auto& plugin : plugins_) plugin->on_exit();
}

void Application::exit(int code) {
  if (!exiting_) {
    exiting_ = true;
    run_exit_hooks();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Command tasks may still be running (a download); they end with the process, as do the
  // web and network processes once their connection to us closes.
  std::_Exit(code);
}

}  // namespace launcher::shell
