#pragma once

#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// A manifest document as read here: keys kept sorted, so each is found in logarithmic time
// (Json keeps them in order of insertion and searches all of them on every insert, which makes
// a document of thousands of files quadratic to read).
using ManifestDocument = nlohmann::json;

// Reads a manifest document: every listed key is required, unknown keys are ignored, a listed
// key twice in one record rejects the document, a path twice in "files" keeps the later entry,
// integers must be JSON integers within their field's range. The error describes the first
// problem found; callers put it behind their own message. HD map entries are kept.
[[nodiscard]] Result<Manifest> parse_manifest(std::string_view text);

// The same rules for a document that was already parsed (a command argument). A key given twice
// can no longer be seen there: the JSON reader kept the later value.
[[nodiscard]] Result<Manifest> manifest_from_json(const Json& document);
[[nodiscard]] Result<Manifest> manifest_from_document(const ManifestDocument& document);

// Copies the "sha256" beside each MD5 (of the files, "archive", "archive_index" and each chunk
// table) and the
// links' digests ("archive_index" → "links": path to SHA-256) from the document `manifest` was
// read from into it, where they are strings. Kept apart from the reading
// above: only a signed document's strong digests vouch for anything.
void add_strong_digests(const ManifestDocument& document, Manifest& manifest);

}  // namespace launcher::downloader
