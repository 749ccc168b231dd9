#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/task_runner.hpp"
#include "shell/app_context.hpp"
#include "shell/app_window.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/event_delivery.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/plugin.hpp"

namespace launcher::shell {

// The flag by which a test program lets a WebDriver session (WebKitWebDriver) drive the window.
// The shipped program does not read it, and a restart never passes it on.
inline constexpr std::string_view AUTOMATION_FLAG = "--automation";

struct StartOptions {
  Automation automation = Automation::Off;
  // Web addresses whose origin the page may read across origins (the game's web API).
  std::vector<std::string> cross_origin_allowed;
};

// Makes the launcher's command sink once the shell's event sink and task runner exist.
using HandlerFactory = std::function<CommandSink(AppHandle& events, TaskRunner& tasks)>;

class Application;

// Collects the services and the command handler, then builds the application from the context.
class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  // Replaces the default handler, which knows no commands.
  AppBuilder& command_handler(HandlerFactory factory);
  // Initialises the window toolkit and every service, in registration order.
  [[nodiscard]] Result<std::unique_ptr<Application>> build(AppContext context,
                                                           StartOptions options);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  HandlerFactory handler_factory_;
};

class Application final : public ShellControl {
 public:
  Application(AppContext context, StartOptions options);

  // Opens the windows, loads the page and runs the event loop; the process exits 0 when the
  // last window has closed.
  [[noreturn]] void run();

  const AppManifest& manifest() const override { return context_.manifest; }
  TaskRunner& tasks() override { return tasks_; }
  AppHandle& events() override { return events_; }
  GtkWindow* window(std::string_view label) override;
  void run_exit_hooks() override;
  [[noreturn]] void exit(int code) override;

 private:
  friend class AppBuilder;

  std::string trusted_origin() const;
  std::string page_uri(const WindowConfig& config) const;
  void enable_automation(WebKitWebContext* context);
  AppWindow* find_window(std::string_view label);

  AppContext context_;
  StartOptions options_;
  TaskRunner tasks_;
  EventDelivery events_;
  CommandSink commands_;
  std::vector<std::unique_ptr<Plugin>> plugins_;  // the shell's own first, then the registered
  std::unique_ptr<AssetScheme> scheme_;
  std::vector<std::unique_ptr<AppWindow>> windows_;
  std::vector<std::unique_ptr<NavigationPolicy>> policies_;
  std::vector<std::unique_ptr<Bridge>> bridges_;
  GObjectPtr<GdkPixbuf> icon_;
  int open_windows_ = 0;
  bool exiting_ = false;
};

// The 32 x 32 window icon compiled into the program (PNG).
std::string_view window_icon_png();

}  // namespace launcher::shell
