#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace launcher::plugins::process {

// "process.*": ends the launcher with a status code, or restarts it into the installed program.
std::unique_ptr<shell::Plugin> make_process_plugin();

inline constexpr const char* RESTART_REFUSED =
    "restart refused: the launcher update is still being installed";

}  // namespace launcher::plugins::process
