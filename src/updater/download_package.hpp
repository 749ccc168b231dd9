#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "downloader/http/http_client.hpp"
#include "updater/debian/package_fields.hpp"
#include "updater/private_temp_file.hpp"

namespace launcher::updater {

struct DownloadProgress {
  // Once, when the response arrives: the declared length, if any.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // Bytes received since the previous call; the calls add up to the whole body.
  std::function<void(std::uint64_t chunk_length)> progress;
};

// Downloads the package at `url` (Accept "application/octet-stream") into a private temporary
// file, reporting each piece as it is written. A package declared or found to be larger than
// `max_bytes` is refused as soon as that shows.
[[nodiscard]] Result<PrivateTempFile> download_package(const downloader::HttpClient& client,
                                                       const std::string& url,
                                                       const DownloadProgress& report,
                                                       std::uint64_t max_bytes = MAX_PACKAGE_BYTES);

}  // namespace launcher::updater
