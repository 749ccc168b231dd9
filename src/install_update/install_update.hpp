#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace launcher::install_update {

// The root helper's exit statuses. None is 1 (sudo's own refusals), 126 or 127 (pkexec's), so
// whoever ran it through either can tell the helper's answer from the tool's.
enum Exit : int {
  INSTALLED = 0,
  USAGE = 2,           // the arguments are not a package path and a digest
  REFUSED = 3,         // the package, the caller or the folder fails a check; nothing installed
  INSTALL_FAILED = 4,  // the package tool ran and failed
  SYSTEM_ERROR = 5,    // a copy could not be made
};

// Every message the helper writes to standard error starts with this.
inline constexpr std::string_view MESSAGE_PREFIX = "install-update: ";

struct Settings {
  // A folder of root's alone in which each run makes a folder of its own for the copy.
  std::filesystem::path work_root;
  // Installs a package file, its path appended.
  std::vector<std::string> installer;
  // Refuse to run with any other effective user than root.
  bool require_root = true;
};

// `install-update PACKAGE SHA256`: copies PACKAGE into a folder of root's, checks that the copy
// has the SHA-256 (lower-case hex) taken when the package's signature was verified, and
// installs the copy, never the file the caller still controls. Writes one message line to
// `err` for every refusal or failure. Returns an Exit status.
int run(std::span<const std::string> args, const Settings& settings);

}  // namespace launcher::install_update
