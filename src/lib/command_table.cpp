/*
 * Builds the table of commands: each entry has a name, a way of running and a handler that answers
 * with a CommandReply. get_config looks up its key only when string_arg has succeeded.
 */
#include "commands/config/config.hpp"
#include "commands/download/graphics_engine.hpp"
#include "lib/command_args.hpp"
#include "lib/command_handler.hpp"

namespace launcher {

std::vector<Command> launcher_commands() {
  return {
      {"get_config", Runs::Inline,
       [](const Json& args, AppHandle&) -> CommandReply {
         return string_arg(args, "key", "get_config").and_then(commands::config::get_config);
       }},
      {"get_graphics_engine", Runs::Task,
       [](const Json&, AppHandle&) -> CommandReply {
         return commands::download::get_graphics_engine().map([](std::int32_t n) { return Json(n); });
       }},
  };
}

}  // namespace launcher
