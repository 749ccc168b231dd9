#pragma once

#include <string>

#include "base/task_runner.hpp"

namespace launcher::cli {

// The friendly verbs for people at a terminal. They run the same commands as the page, draw
// progress on standard error and say in plain words what happened. Exit status 0 on success,
// 1 with the error text on standard error otherwise.
int run_sync(TaskRunner& tasks);
int run_repair(TaskRunner& tasks);
int run_play(TaskRunner& tasks, std::string label);

}  // namespace launcher::cli
