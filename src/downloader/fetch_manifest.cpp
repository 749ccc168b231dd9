/*
 * Takes the manifest through transport, status and parsing in turn, stopping at the first stage
 * that fails with an error naming it.
 */
#include "downloader/fetch_manifest.hpp"

#include <fmt/format.h>

#include "downloader/http/get_text.hpp"
#include "downloader/http/status_text.hpp"
#include "downloader/parse_manifest.hpp"

namespace launcher::downloader {

Result<Manifest> fetch_manifest(const HttpClient& client, const std::string& base) {
  auto response = get_text(client, base + "/manifest.json", {{"Cache-Control", "no-store"}});
  if (!response) {
    // A body that breaks off is a document that cannot be read, not a request that failed.
    if (response.error().kind != HttpErrorKind::Request) {
      return fail(fmt::format("Failed to parse manifest: {}", response.error().message));
    }
    return fail(fmt::format("Failed to fetch manifest: {}", response.error().message));
  }
  // An error status still arrives as a response, so it is refused here before its body reaches the
  // parser.
  if (!is_success(response->status)) {
    return fail(
        fmt::format("Manifest fetch failed with status: {}", status_text(response->status)));
  }
  auto manifest = parse_manifest(response->body);
  if (!manifest) return fail(fmt::format("Failed to parse manifest: {}", manifest.error()));
  // Filtering comes last, so callers see a file list without HD map entries.
  remove_hdmap_entries(manifest->files);
  return manifest;
}

}  // namespace launcher::downloader
