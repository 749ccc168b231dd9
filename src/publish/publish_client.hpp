#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "downloader/manifest.hpp"
#include "publish/zip_compressor.hpp"

namespace launcher::publish {

inline constexpr const char* CLIENT_MANIFEST_NAME = "manifest.json";

struct ClientPublishOptions {
  std::uint32_t version = 1;
  ZipMethod method = ZipMethod::Deflate;
};

// "client-<version>.zip": a new version gets a new address even where a cache ignores the
// "?hash=" query.
std::string client_archive_name(std::uint32_t version);

// Publishes the client folder `src` into `out`: the archive of every file, folder and link
// (modes kept, fixed time stamps, entries sorted by name) and "manifest.json" listing every
// regular file under the key the launcher's scan gives it once unpacked. Everything is checked
// before anything is written; `out` is replaced only when the whole publication is written.
[[nodiscard]] Result<downloader::Manifest> publish_client(const std::filesystem::path& src,
                                                          const std::filesystem::path& out,
                                                          const ClientPublishOptions& options);

}  // namespace launcher::publish
