#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "downloader/http/http_client.hpp"
#include "downloader/manifest/manifest.hpp"
#include "downloader/trust/accepted_publications.hpp"
#include "downloader/trust/signed_document.hpp"

namespace launcher::downloader {

// The longest manifest taken: ample for hundreds of thousands of files.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = std::uint64_t{64} << 20;

// GETs base + "/manifest.json" (the base used exactly as configured) with "Cache-Control:
// no-store", at most MAX_MANIFEST_BYTES of it, parses it and drops the HD map entries. Errors:
// "Failed to fetch manifest: {}", "Manifest fetch failed with status: {}", "Failed to parse
// manifest: {}". Not retried.
[[nodiscard]] Result<Manifest> fetch_manifest(const HttpClient& client, const std::string& base);

// A manifest, and what its signature vouched for when it was signed.
struct TrustedManifest {
  Manifest manifest;
  std::optional<AcceptedClient> signed_as;  // to remember once the installation holds it
  // Signed, and the installation accepted no signed manifest before: nothing vouches for what
  // it holds yet.
  bool first_signed = false;
};

// The same, and with trusted keys the manifest is taken only when "manifest.json.minisig"
// beside it is a signature by one of them over it (checked before the document is parsed) and
// over its version, every file and the
// archive carry a SHA-256 (kept, so that everything written is checked against it), and it is
// no older than the signed manifest the installation accepted before (or, when it accepted
// none, than the trust's first-use floor), with the trust's channel in its comment. Refused
// otherwise, before anything is written. Without keys, as above.
[[nodiscard]] Result<TrustedManifest> fetch_manifest(const HttpClient& client,
                                                     const std::string& base, const Trust& trust,
                                                     const std::filesystem::path& install_dir);

}  // namespace launcher::downloader
