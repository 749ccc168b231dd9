/*
 * Gives the package installer a password prompt that keeps a reference to `shell`, so the shell
 * must outlive it.
 */
#include "plugins/updater/updater_setup.hpp"

#include "plugins/updater/password_dialog.hpp"

namespace launcher::plugins::updater {

UpdaterSetup updater_setup(shell::ShellControl& shell) {
  return {shell.manifest().updater,
          std::make_unique<launcher::updater::PackageToolInstaller>(password_prompt(shell))};
}

}  // namespace launcher::plugins::updater
