#pragma once

#include <filesystem>
#include <string>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "downloader/http/http_client.hpp"
#include "downloader/manifest.hpp"

namespace launcher::downloader {

// Downloads the client archive to temp_dir/<name> from base/<name>?hash=<hash>, emitting
// "download-progress" (phase "client") as it arrives, then checks its size and MD5 against the
// manifest. Returns the path of the verified file.
[[nodiscard]] Result<std::filesystem::path> download_archive(const HttpClient& client,
                                                             const std::string& base,
                                                             const ArchiveEntry& archive,
                                                             const std::filesystem::path& temp_dir,
                                                             AppHandle& app);

}  // namespace launcher::downloader
