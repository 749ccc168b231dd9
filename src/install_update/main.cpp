// The root helper the launcher runs through pkexec (its own polkit action) or sudo to install
// an update of itself. It decides for itself: the caller names a file, a signature and a
// version, and the helper checks its own copy against the key file the package installed.
#include <string>
#include <vector>

#include "base/write_all.hpp"
#include "install_update/install_update.hpp"
#include "install_update/process_state.hpp"

int main(int argc, char** argv) {
  namespace helper = launcher::install_update;
  if (!helper::reset_process_state()) {
    launcher::write_stderr_line(std::string(helper::MESSAGE_PREFIX) + "cannot change to /");
    return helper::SYSTEM_ERROR;
  }
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const helper::Settings settings{
      .work_root = "/var/cache/velmora-launcher",
      .key_file = "/usr/share/velmora-launcher/update-key.pub",
      .package_name = VELMORA_DEB_PACKAGE,
      .installer = {"/usr/bin/apt-get", "install", "-y", "-q"},
  };
  return helper::run(args, settings);
}
