#pragma once

#include "base/result.hpp"
#include "downloader/trust/signed_document.hpp"

namespace launcher::commands::download {

// The keys that sign the content server's documents ("MANIFEST_PUBLIC_KEYS": a list of minisign
// public keys, each the base64 text of its key file). Absent: none, documents are taken
// unsigned. Present in any other shape, or with a key that does not read: an error, so that a
// mistyped setting never turns the checks off.
[[nodiscard]] Result<downloader::TrustedKeys> get_trusted_keys();

}  // namespace launcher::commands::download
