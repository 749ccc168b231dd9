#pragma once

#include <string>

#include "base/result.hpp"
#include "downloader/http/http_client.hpp"
#include "downloader/manifest.hpp"

namespace launcher::downloader {

// GETs base + "/manifest.json" (the base used exactly as configured) with "Cache-Control:
// no-store", parses it and drops the HD map entries. Errors: "Failed to fetch manifest: {}",
// "Manifest fetch failed with status: {}", "Failed to parse manifest: {}". Not retried.
[[nodiscard]] Result<Manifest> fetch_manifest(const HttpClient& client, const std::string& base);

}  // namespace launcher::downloader
