/*
 * Parses the argument text, runs one command with it, waits for the work to end and prints a
 * single answer line that matches the exit status.
 */
#include "cli/invoke.hpp"

namespace launcher::cli {

Result<Json> parse_args(const std::string& text) {
  Json args;
  try {
    args = Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(std::string("Invalid arguments: ") + e.what());
  }
  if (!args.is_object()) return fail("Invalid arguments: expected a JSON object");
  return args;
}

int run_invoke(CommandHandler& handler, TaskRunner& tasks, LineWriter& out, const std::string& name,
               const std::string& args_json) {
  auto args = parse_args(args_json);
  // Bad arguments skip the handler but share the error path below with a failed command.
  const CommandReply reply =
      args ? call_and_wait(handler, name, std::move(*args)) : fail(args.error());
  // Waiting before the answer is printed keeps it behind events from tasks still running.
  tasks.wait_idle();
  if (reply) {
    out.write_line(R"({"ok":)" + to_wire(*reply) + "}");
    return 0;
  }
  out.write_line(to_wire(Json{{"error", reply.error()}}));
  return 1;
}

}  // namespace launcher::cli
