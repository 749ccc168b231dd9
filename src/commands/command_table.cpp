/*
 * Builds the table that ties command names to the functions behind them and says how each one
 * runs. The lambdas are thin adapters: they read what they need from the JSON arguments, call the
 * function and turn its result into a reply. Quick lookups and transfer settings run inline, the
 * other commands as tasks. The download, update and repair commands also pass on the app handle
 * they are given.
 */
#include "commands/command_table.hpp"

#include "base/command_args.hpp"
#include "commands/config/config.hpp"
#include "commands/download/graphics_engine.hpp"
#include "commands/download/repair_client.hpp"
#include "commands/download/staged_update.hpp"
#include "commands/download/start_download.hpp"
#include "commands/download/transfer_control.hpp"
#include "commands/files/client_files.hpp"
#include "commands/game/start_game.hpp"

namespace launcher::commands {

// Each call builds a new table, and the lambdas capture nothing, so a handler can keep its table
// without depending on anything else. The terminal verbs send some of these names as plain
// strings, so a rename here must be made there too.
std::vector<Command> launcher_commands() {
  return {
      {"get_config", Runs::Inline,
       [](const Json& args, AppHandle&) -> CommandReply {
         // If the key cannot be read, and_then passes that error on and the lookup is not made.
         return string_arg(args, "key", "get_config").and_then(config::get_config);
       }},
      {"get_graphics_engine", Runs::Task,
       [](const Json&, AppHandle&) -> CommandReply {
         // Only a successful result is wrapped as JSON; an error goes through map unchanged.
         return download::get_graphics_engine().map([](std::int32_t n) { return Json(n); });
       }},
      {"start_game", Runs::Task,
       [](const Json& args, AppHandle&) -> CommandReply {
         // Success carries no value, so the reply becomes null to have something to put under
         // "ok".
         return string_arg(args, "clientName", "start_game").and_then(game::start_game).map([] {
           return Json(nullptr);
         });
       }},
      {"clean_client", Runs::Task,
       [](const Json& args, AppHandle&) -> CommandReply {
         return object_arg(args, "manifest", "clean_client").and_then(files::clean_client);
       }},
      {"read_client_files", Runs::Task,
       [](const Json&, AppHandle&) -> CommandReply { return files::read_client_files(); }},
      {"has_staged_update", Runs::Task,
       [](const Json&, AppHandle&) -> CommandReply { return Json(download::has_staged_update()); }},
      {"apply_update", Runs::Task,
       [](const Json&, AppHandle& app) -> CommandReply { return download::apply_update(app); }},
      {"repair_client", Runs::Task,
       [](const Json&, AppHandle& app) -> CommandReply { return download::repair_client(app); }},
      {"start_download", Runs::Task,
       [](const Json&, AppHandle& app) -> CommandReply { return download::start_download(app); }},
      // Inline: a pause must not wait for a free worker while the transfers it should stop
      // hold them.
      {"pause_download", Runs::Inline,
       [](const Json&, AppHandle&) -> CommandReply {
         // The call returns nothing to check, so the reply is null in every case.
         download::pause_download();
         return Json(nullptr);
       }},
      {"resume_download", Runs::Inline,
       [](const Json&, AppHandle&) -> CommandReply {
         download::resume_download();
         return Json(nullptr);
       }},
      {"set_download_speed_limit", Runs::Inline,
       [](const Json& args, AppHandle&) -> CommandReply {
         return unsigned_arg(args, "bytesPerSecond", "set_download_speed_limit")
             .map([](std::uint64_t limit) {
               // Reached only with a readable number, so a bad argument leaves the current limit
               // as it was.
               download::set_download_speed_limit(limit);
               return Json(nullptr);
             });
       }},
  };
}

}  // namespace launcher::commands
