#include "install_update/process_state.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher::install_update {

bool reset_process_state() {
  ::clearenv();
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  // The package tool asks no question: there is no one to answer it.
  ::setenv("DEBIAN_FRONTEND", "noninteractive", 1);
  ::umask(022);
  // The caller's folder may be gone, or theirs to change under the package tool.
  return ::chdir("/") == 0;
}

}  // namespace launcher::install_update
