#pragma once

#include <memory>

#include "shell/plugin.hpp"
#include "updater/installer.hpp"

namespace launcher::plugins::updater {

// Where the updater looks for updates, the key packages must be signed with, and what installs
// them.
struct UpdaterSetup {
  shell::UpdaterConfig config;
  std::unique_ptr<launcher::updater::Installer> installer;
};

// The shipped program: the manifest's settings and the system's package tool. Defined alone in
// its own file so a test program can link its own definition instead (local server, test key,
// a stand-in for the package tool). Main thread.
UpdaterSetup updater_setup(shell::ShellControl& shell);

}  // namespace launcher::plugins::updater
