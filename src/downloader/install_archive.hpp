#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/app_handle.hpp"
#include "base/events.hpp"
#include "base/result.hpp"
#include "downloader/http/http_client.hpp"
#include "downloader/manifest.hpp"

namespace launcher::downloader {

// Unpacks a verified archive over the installation, removes the archive, then checks every
// file the manifest lists. Fails with "Extraction failed: …" or the verification text.
[[nodiscard]] Status install_archive(const std::filesystem::path& archive,
                                     const std::filesystem::path& install_dir,
                                     const FileMap& files);

// What follows a successful installation: the HD map, then "download-complete" counting the
// manifest's files, which is also returned.
DownloadComplete report_installed(AppHandle& app, const HttpClient& client,
                                  const std::filesystem::path& install_dir,
                                  const std::optional<std::string>& hdmap_address,
                                  std::size_t file_count);

}  // namespace launcher::downloader
