/*
 * Finds a command by name and runs it either on the calling thread or as a task, passing the
 * result to the invocation's responder. Both ways go through one guard that turns exceptions into
 * error replies. The blocking call is built on the same dispatch, with a promise as its responder.
 */
#include "base/command_handler.hpp"

#include <fmt/format.h>

#include <exception>
#include <future>

namespace launcher {
namespace {

// Without this guard an exception from a task would be swallowed by the runner and the caller
// would never get an answer.
[[nodiscard]] CommandReply run_guarded(const Command& command, const Json& args, AppHandle& app) {
  try {
    return command.run(args, app);
  } catch (const std::exception& e) {
    return fail(fmt::format("Command {} failed: {}", command.name, e.what()));
  } catch (...) {
    return fail(fmt::format("Command {} failed", command.name));
  }
}

}  // namespace

CommandHandler::CommandHandler(AppHandle& app, TaskRunner& tasks, std::vector<Command> table)
    : app_(app), tasks_(tasks), table_(std::move(table)) {}

bool CommandHandler::handle(Invocation invocation) {
  const Command* found = nullptr;
  for (const auto& command : table_) {
    if (command.name == invocation.name) {
      found = &command;
      break;
    }
  }
  if (found == nullptr) return false;

  if (found->runs == Runs::Inline) {
    invocation.respond(run_guarded(*found, invocation.args, app_));
    return true;
  }
  // The task owns copies of the command and the invocation, since handle() returns before it ends.
  // The application handle is only referenced, so it must outlive the task.
  tasks_.spawn([command = *found, invocation = std::move(invocation), &app = app_]() mutable {
    invocation.respond(run_guarded(command, invocation.args, app));
  });
  return true;
}

std::string CommandHandler::unknown_command_error(std::string_view name) {
  return fmt::format("Unknown command: {}", name);
}

CommandReply call_and_wait(CommandHandler& handler, const std::string& name, Json args) {
  std::promise<CommandReply> answered;
  auto answer = answered.get_future();
  Invocation invocation{name, std::move(args),
                        [&answered](CommandReply r) { answered.set_value(std::move(r)); }};
  // An unknown name must return here: nobody would fulfil the promise, and get() would wait
  // forever.
  if (!handler.handle(std::move(invocation))) {
    return fail(CommandHandler::unknown_command_error(name));
  }
  return answer.get();
}

}  // namespace launcher
