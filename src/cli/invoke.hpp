#pragma once

#include <string>

#include "base/command_handler.hpp"
#include "cli/line_writer.hpp"

namespace launcher::cli {

// Runs one command and prints {"ok":<result>} or {"error":"<text>"} after its events. Returns
// the exit status: 0 for ok, 1 for an error.
int run_invoke(CommandHandler& handler, TaskRunner& tasks, LineWriter& out, const std::string& name,
               const std::string& args_json);

// Parses ARGS_JSON; it must be a JSON object.
[[nodiscard]] Result<Json> parse_args(const std::string& text);

}  // namespace launcher::cli
