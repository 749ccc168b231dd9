#include "cli/invoke.hpp"

#include <future>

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

CommandReply call_and_wait(CommandHandler& handler, const std::string& name, Json args) {
  std::promise<CommandReply> answered;
  auto answer = answered.get_future();
  Invocation invocation{name, std::move(args),
                        [&answered](CommandReply r) { answered.set_value(std::move(r)); }};
  if (!handler.handle(std::move(invocation))) {
    return fail(CommandHandler::unknown_command_error(name));
  }
  return answer.get();
}

int run_invoke(CommandHandler& handler, TaskRunner& tasks, LineWriter& out,
               const std::string& name, const std::string& args_json) {
  auto args = parse_args(args_json);
  const CommandReply reply = args ? call_and_wait(handler, name, std::move(*args)) : fail(args.error());
  tasks.wait_idle();
  if (reply) {
    out.write_line(R"({"ok":)" + to_wire(*reply) + "}");
    return 0;
  }
  out.write_line(to_wire(Json{{"error", reply.error()}}));
  return 1;
}

}  // namespace launcher::cli
