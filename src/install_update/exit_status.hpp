#pragma once

#include <string_view>

namespace launcher::install_update {

// The root helper's exit statuses. None is 1 (sudo's own refusals), 126 or 127 (pkexec's), so
// whoever ran it through either can tell the helper's answer from the tool's.
enum Exit : int {
  INSTALLED = 0,
  USAGE = 2,           // the arguments are not a package path, a signature and a version
  REFUSED = 3,         // the package, the caller, the key or the folder fails a check
  INSTALL_FAILED = 4,  // the package tool ran and failed
  SYSTEM_ERROR = 5,    // a file could not be read or a copy made, or dpkg could not be asked
};

// Every message the helper writes to standard error starts with this.
inline constexpr std::string_view MESSAGE_PREFIX = "install-update: ";

}  // namespace launcher::install_update
