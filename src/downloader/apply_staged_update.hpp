#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/app_handle.hpp"
#include "base/events.hpp"
#include "downloader/download_outcome.hpp"
#include "downloader/http/http_client.hpp"

namespace launcher::downloader {

// Installs an update that was taken out of the staged slot: unpack, verify, remove the
// temporary directory, synchronise the HD map. Emits the resulting "download-complete" and
// returns it. There is no second attempt; a failed installation leaves the temporary directory
// for the next synchronisation to replace.
DownloadComplete apply_staged_update(AppHandle& app, const HttpClient& client, StagedUpdate update,
                                     const std::filesystem::path& install_dir,
                                     const std::optional<std::string>& hdmap_address);

}  // namespace launcher::downloader
