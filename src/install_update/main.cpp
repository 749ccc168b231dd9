// The root helper the launcher runs through pkexec (its own polkit action) or sudo to install
// a verified update of itself. It trusts nothing of the caller's but the two arguments.
#include <stdlib.h>

#include <string>
#include <vector>

#include "install_update/install_update.hpp"

int main(int argc, char** argv) {
  // The package tool runs with a path of the system's folders only, whatever the caller had.
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const launcher::install_update::Settings settings{
      .work_root = "/var/cache/velmora-launcher",
      .installer = {"/usr/bin/apt-get", "install", "-y", "-q"},
  };
  return launcher::install_update::run(args, settings);
}
