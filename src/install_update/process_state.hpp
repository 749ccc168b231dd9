#pragma once

namespace launcher::install_update {

// Forgets what the caller chose for us: the environment (an APT_CONFIG or a DPKG_* variable
// would run the caller's commands as root), the file mode mask and the current folder. The
// environment becomes a fixed PATH of the system's folders, LANG=C.UTF-8 and
// DEBIAN_FRONTEND=noninteractive. Called first thing, before any other code of ours runs;
// false when the current folder cannot become "/".
[[nodiscard]] bool reset_process_state();

}  // namespace launcher::install_update
