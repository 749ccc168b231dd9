#pragma once

#include "base/result.hpp"
#include "downloader/client/download_outcome.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// Decodes the content of each file and link entry `partial` applies, through its checked
// directory, and checks it against the SHA-256 a signed manifest gives it: the file's, or the
// link's from "archive_index". That is how a signed manifest vouches for entries fetched one by
// one, with nothing covering the archive as a whole; run it right before they are extracted, so
// what is checked is what is extracted. Without a signed manifest there is nothing to check
// against. Fails naming the first entry that differs, does not read, or (signed) has no digest.
[[nodiscard]] Status check_entry_digests(const PartialArchive& partial, const Manifest& manifest);

}  // namespace launcher::downloader
