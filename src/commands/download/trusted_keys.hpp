#pragma once

#include "base/result.hpp"
#include "downloader/trust/signed_document.hpp"

namespace launcher::commands::download {

// What the content server's documents are taken on: the keys that sign them
// ("MANIFEST_PUBLIC_KEYS": a list of minisign public keys, each the base64 text of its key
// file; absent: none, documents are taken unsigned), the channel their trusted comments must
// name ("MANIFEST_CHANNEL": letters, digits, ".", "_" and "-"; absent: none) and the first-use
// floor ("MANIFEST_MIN_PUBLISHED": seconds since 1970, UTC; absent: 0). Any of them present in
// another shape, a key that does not read, or a channel or floor without keys: an error, so
// that a mistyped setting never turns the checks off.
[[nodiscard]] Result<downloader::Trust> get_trust();

}  // namespace launcher::commands::download
