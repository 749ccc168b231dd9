#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "downloader/http/http_client.hpp"
#include "downloader/manifest/manifest.hpp"
#include "downloader/trust/accepted_publications.hpp"
#include "downloader/trust/signed_document.hpp"

namespace launcher::downloader {

// GETs base + "/manifest.json" (the base used exactly as configured) with "Cache-Control:
// no-store", parses it and drops the HD map entries. Errors: "Failed to fetch manifest: {}",
// "Manifest fetch failed with status: {}", "Failed to parse manifest: {}". Not retried.
[[nodiscard]] Result<Manifest> fetch_manifest(const HttpClient& client, const std::string& base);

// A manifest, and what its signature vouched for when it was signed.
struct TrustedManifest {
  Manifest manifest;
  std::optional<AcceptedClient> signed_as;  // to remember once the installation holds it
};

// The same, and with trusted keys the manifest is taken only when "manifest.json.minisig"
// beside it is a signature by one of them over it and over its version, every file and the
// archive carry a SHA-256 (kept, so that everything written is checked against it), and it is
// no older than the signed manifest the installation accepted before. Refused otherwise, before
// anything is written. Without keys, as above.
[[nodiscard]] Result<TrustedManifest> fetch_manifest(const HttpClient& client,
                                                     const std::string& base,
                                                     const TrustedKeys& keys,
                                                     const std::filesystem::path& install_dir);

}  // namespace launcher::downloader
