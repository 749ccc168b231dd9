/*
 * Reads requests line by line, checks them and hands the valid ones to the handler with a callback
 * that writes the answer. A malformed request is answered at once and reading goes on. Calls may
 * finish in another order than they came in, so the id is what pairs an answer with its request.
 */
#include "cli/session.hpp"

#include <string>

namespace launcher::cli {
namespace {

std::string answer_line(const Json& id, const CommandReply& reply) {
  Json line = Json::object();
  line["id"] = id;
  if (reply) {
    line["ok"] = *reply;
  } else {
    line["error"] = reply.error();
  }
  return to_wire(line);
}

}  // namespace

int run_session(CommandHandler& handler, TaskRunner& tasks, std::istream& in, LineWriter& out) {
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines get no answer, including one that holds only the carriage return of a Windows
    // line ending.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request;
    try {
      request = Json::parse(line);
    } catch (const Json::exception& e) {
      // Text that does not parse has no id to give back, so the answer carries null.
      out.write_line(answer_line(nullptr, fail(std::string("Invalid request: ") + e.what())));
      continue;
    }
    // Taken before the other checks, so that a rejected request is still answered under its own
    // id.
    Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      out.write_line(answer_line(
          id, fail("Invalid request: expected {\"id\":…,\"cmd\":\"<name>\",\"args\":{…}}")));
      continue;
    }
    // A copy is kept because the invocation is moved away before the unknown-command answer may
    // need the name.
    const std::string name = request["cmd"].get<std::string>();
    // Missing arguments mean an empty object, but an explicit null is rejected below.
    Json args = request.contains("args") ? request["args"] : Json::object();
    if (!args.is_object()) {
      out.write_line(answer_line(id, fail("Invalid request: \"args\" must be a JSON object")));
      continue;
    }
    // The callback may run after this pass of the loop, so it holds its own copy of the id.
    Invocation invocation{name, std::move(args), [&out, id](const CommandReply& reply) {
                            out.write_line(answer_line(id, reply));
                          }};
    if (!handler.handle(std::move(invocation))) {
      out.write_line(answer_line(id, fail(CommandHandler::unknown_command_error(name))));
    }
  }
  // The callbacks refer to the caller's writer, so the tasks must be done before this returns.
  tasks.wait_idle();
  return 0;
}

}  // namespace launcher::cli
