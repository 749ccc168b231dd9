#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "downloader/manifest/manifest.hpp"
#include "downloader/sync_context.hpp"

namespace launcher::downloader {

// Downloads the client archive to temp_dir/<name> from base/<name>?hash=<hash>, emitting
// "download-progress" (phase "client") as it arrives, then checks its size and MD5 against the
// manifest. Returns the path of the verified file. A transfer that was cut leaves what it
// received for the next call, in this run or a later one, to continue.
[[nodiscard]] Result<std::filesystem::path> download_archive(const SyncContext& sync,
                                                             const std::string& base,
                                                             const ArchiveEntry& archive,
                                                             const std::filesystem::path& temp_dir);

}  // namespace launcher::downloader
