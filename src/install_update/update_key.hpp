#pragma once

#include <filesystem>
#include <string>

#include "install_update/refusal.hpp"

namespace launcher::install_update {

// The updater's public key, from the minisign public key file the package installed: a regular
// file of this user's (root's) that no one else may change. Answers the file as base64 text,
// the form the signature check takes (and the application manifest carries).
[[nodiscard]] Checked<std::string> read_update_key(const std::filesystem::path& file);

}  // namespace launcher::install_update
