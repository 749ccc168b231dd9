#pragma once

#include "shell/plugin.hpp"
#include "updater/installer.hpp"

namespace launcher::plugins::updater {

// A prompt that shows the "Authentication Required" dialog over the main window on the main
// thread and waits there for the answer. For use off the main thread only.
launcher::updater::PasswordPrompt password_prompt(shell::ShellControl& shell);

}  // namespace launcher::plugins::updater
