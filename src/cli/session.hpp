#pragma once

#include <istream>

#include "base/command_handler.hpp"
#include "cli/line_writer.hpp"

namespace launcher::cli {

// Reads one request per line, {"id":<any>,"cmd":"<name>","args":{...}}, and starts each at once
// as the page would. Every call answers {"id":<id>,"ok":<result>} or {"id":<id>,"error":"<text>"}.
// Returns when input has ended and every call has answered.
int run_session(CommandHandler& handler, TaskRunner& tasks, std::istream& in, LineWriter& out);

}  // namespace launcher::cli
