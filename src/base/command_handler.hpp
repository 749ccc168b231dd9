#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/task_runner.hpp"

namespace launcher {

using CommandReply = Result<Json>;

// One-shot: called exactly once with the command's result or error text.
using Responder = std::function<void(CommandReply)>;

struct Invocation {
  std::string name;
  Json args;  // a JSON object keyed by argument name
  Responder respond;
};

enum class Runs {
  Inline,  // answered on the thread that delivered the invocation
  Task,    // answered from its own task
};

struct Command {
  std::string_view name;
  Runs runs;
  // Takes its arguments from `args` (failing before any work when one is missing or of the
  // wrong type), runs the body and returns its answer.
  std::function<CommandReply(const Json& args, AppHandle& app)> run;
};

// Dispatches page and terminal invocations to the command table.
class CommandHandler {
 public:
  CommandHandler(AppHandle& app, TaskRunner& tasks, std::vector<Command> table);

  // True when the name is one of the table's commands (exact, case-sensitive); the invocation
  // is then answered, now or from its task. False leaves answering to the transport.
  bool handle(Invocation invocation);

  // The text a transport answers for a name the handler does not know.
  static std::string unknown_command_error(std::string_view name);

 private:
  AppHandle& app_;
  TaskRunner& tasks_;
  std::vector<Command> table_;
};

// Runs one command and waits for its answer; an unknown name answers the unknown-command text.
[[nodiscard]] CommandReply call_and_wait(CommandHandler& handler, const std::string& name,
                                         Json args);

}  // namespace launcher
