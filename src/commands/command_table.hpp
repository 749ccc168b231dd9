#pragma once

#include <vector>

#include "base/command_handler.hpp"

namespace launcher::commands {

// The launcher's nine commands, shared by the window and the terminal front end.
std::vector<Command> launcher_commands();

}  // namespace launcher::commands
