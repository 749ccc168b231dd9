// Test-only replacement for the compiled-in launcher-config.json: the document comes from the
// file named by VELMORA_TEST_CONFIG, so an end-to-end test can point "API_URL" at a server on a
// port chosen at run time. Linked before launcher_core, this definition satisfies the config
// module, and the archive's own embedded document is never pulled in.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/config/config.hpp"

namespace launcher::commands::config {

std::string_view embedded_config_document() {
  // An unset variable or unreadable file gives an empty document, which start-up rejects as
  // an invalid configuration.
  static const std::string DOCUMENT = [] {
    const char* path = std::getenv("VELMORA_TEST_CONFIG");
    if (path == nullptr) return std::string();
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  return DOCUMENT;
}

}  // namespace launcher::commands::config
