#include "commands/download/trusted_keys.hpp"

#include <string>
#include <vector>

#include "commands/config/config.hpp"

namespace launcher::commands::download {

Result<downloader::TrustedKeys> get_trusted_keys() {
  const auto value = config::get_platform_value("MANIFEST_PUBLIC_KEYS");
  if (!value) return downloader::TrustedKeys{};
  const auto malformed = [] {
    return fail("MANIFEST_PUBLIC_KEYS must be a list of one or more minisign public keys");
  };
  if (!value->is_array() || value->empty()) return malformed();
  std::vector<std::string> keys;
  for (const auto& key : *value) {
    if (!key.is_string()) return malformed();
    keys.push_back(key.get<std::string>());
  }
  auto read = downloader::read_trusted_keys(keys);
  if (!read) return fail("MANIFEST_PUBLIC_KEYS: " + read.error());
  return read;
}

}  // namespace launcher::commands::download
