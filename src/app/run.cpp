/*
 * Takes the launcher from its process arguments to a running application. A usage request is
 * answered first and ends the process; otherwise the display backend and configuration are
 * prepared, and a builder collects the plugins and the command handler. The start options are then
 * completed from the configuration, the context is created on a thread with a large stack, and the
 * builder joins both into the application. Nothing is returned to the caller, so failures are
 * reported here.
 */
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/start_options.hpp"
#include "app/usage.hpp"
#include "base/command_handler.hpp"
#include "base/fatal.hpp"
#include "base/large_stack_thread.hpp"
#include "commands/command_table.hpp"
#include "commands/config/config.hpp"
#include "platform/display_backend.hpp"
#include "platform/environment.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/opener/opener_plugin.hpp"
#include "plugins/process/process_plugin.hpp"
#include "plugins/store/store_plugin.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "shell/application.hpp"

namespace launcher {
namespace {

// The message in build_context_or_exit spells out this size, so change both together.
constexpr std::size_t CONTEXT_STACK_BYTES = std::size_t{8} * 1024 * 1024;

shell::AppContext build_context_or_exit() {
  // A placeholder error that the callback overwrites. The callback writes to this local by
  // reference, so it has to finish before run_on_large_stack returns.
  Result<shell::AppContext> context = fail("not built");
  if (!run_on_large_stack(CONTEXT_STACK_BYTES, [&] { context = shell::build_app_context(); })) {
    fatal("unable to create thread with 8MiB stack");
  }
  if (!context) {
    std::fprintf(stderr, "launcher: the generated application context failed during creation: %s\n",
                 context.error().c_str());
    std::fflush(stderr);
    // _Exit skips exit handlers, static destructors and stream flushing, hence the explicit flush
    // before it.
    std::_Exit(FATAL_EXIT_STATUS);
  }
  return std::move(*context);
}

}  // namespace

void run() {
  // Comes before any display or configuration work, so the usage text needs neither.
  if (const auto usage = usage_request(platform::process_arguments())) {
    std::fputs(usage->c_str(), stdout);
    std::exit(0);
  }
  platform::configure_display_backend();
  // Must precede the API_URL lookup below, which reads the configuration.
  commands::config::init_config();

  shell::AppBuilder builder;
  builder.plugin(plugins::opener::make_opener_plugin())
      .plugin(plugins::updater::make_updater_plugin())
      .plugin(plugins::store::make_store_plugin())
      .plugin(plugins::process::make_process_plugin())
      .plugin(plugins::dialog::make_dialog_plugin());
  // The sink shares ownership of the handler, so the handler lives as long as any copy of the
  // sink.
  builder.command_handler([](AppHandle& events, TaskRunner& tasks) -> shell::CommandSink {
    auto handler = std::make_shared<CommandHandler>(events, tasks, commands::launcher_commands());
    return [handler](Invocation invocation) { return handler->handle(std::move(invocation)); };
  });

  auto options = start_options();
  // The page reads the news from the game's web API whether or not its answers allow our origin.
  if (const auto api = commands::config::get_platform_value("API_URL"); api && api->is_string()) {
    // Reached only when API_URL is present and a string; otherwise the list stays as start_options
    // made it.
    options.cross_origin_allowed.push_back(api->get<std::string>());
  }
  auto context = build_context_or_exit();
  auto app = builder.build(std::move(context), std::move(options));
  if (!app) fatal("error while running launcher application: " + app.error());
  (*app)->run();
}

}  // namespace launcher
