#pragma once

#include <filesystem>
#include <string>

#include "downloader/client/download_outcome.hpp"
#include "downloader/manifest/manifest.hpp"
#include "downloader/sync_context.hpp"

namespace launcher::downloader {

// Download attempts are numbered 0 to MAX_RETRIES: four in all.
inline constexpr int MAX_RETRIES = 3;

// "temp" beside the install directory: where the archive is kept while it arrives and, for a
// staged update, until it is installed.
std::filesystem::path temp_dir_for(const std::filesystem::path& install_dir);

// Whether every manifest file is installed with the same digest. Sizes are not compared.
bool is_current(const FileMap& manifest_files, const FileMap& local_files);

// One synchronisation of the client files: nothing when the installation is current, else the
// archive is downloaded, checked, unpacked and verified, with up to four attempts; while the
// client runs, the checked archive is handed back as a staged update instead. Emits
// "download-progress" and "download-complete" and runs the HD map synchronisation as the
// outcome requires. Never fails otherwise.
// `base` is the client content base address the manifest came from.
DownloadOutcome run_download(const SyncContext& sync, const std::string& base,
                             const Manifest& manifest, const FileMap& local_files,
                             bool client_running);

}  // namespace launcher::downloader
