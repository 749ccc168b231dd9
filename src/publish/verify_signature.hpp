#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::publish {

// Checks "DOCUMENT.minisig" against `public_key` (base64 text of a minisign public key file)
// with the launcher's own verifier, and that its trusted comment is the one the document calls
// for (`expected_comment` up to the time of publication, which follows it). Problems are added
// to `problems`.
void check_signature(const std::filesystem::path& document, std::string_view public_key,
                     std::string_view expected_comment, std::vector<std::string>& problems);

}  // namespace launcher::publish
