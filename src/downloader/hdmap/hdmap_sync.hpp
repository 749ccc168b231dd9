#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "downloader/hdmap/hdmap_manifest.hpp"
#include "downloader/http/http_client.hpp"

namespace launcher::downloader {

// Where the HD map lives in an installation, and the marker that records a complete revision.
std::filesystem::path hdmap_folder(const std::filesystem::path& install_dir);
inline constexpr std::string_view HDMAP_MARKER = "atlas.json";

// Keeps install_dir/data/hdmap in step with the publication at `hdmap_address`. Does nothing
// without an address or with `skip` set. Never fails: the outcome goes to standard error as
// one "hdmap: " line (nothing when nothing changed).
void sync_hdmap(const std::filesystem::path& install_dir, AppHandle& app, const HttpClient& client,
                const std::optional<std::string>& hdmap_address, bool skip);

// The work: returns how many files were downloaded, or the error that stopped the run.
[[nodiscard]] Result<std::uint32_t> update_hdmap(const std::string& hdmap_address,
                                                 const std::filesystem::path& folder,
                                                 AppHandle& app, const HttpClient& client);

// Where one file's download stands within the run, for its progress events.
struct HdmapProgress {
  std::uint64_t finished_bytes = 0;  // sizes of the files already done
  std::uint64_t total_bytes = 0;     // sizes of every file on the download list
};

// Downloads one file into the folder through "<path>.part", checking size and digest, with up
// to three attempts. The error is "<path>: " and the last attempt's message.
[[nodiscard]] Status download_hdmap_file(const HttpClient& client, const std::string& hdmap_address,
                                         const std::string& rev,
                                         const std::filesystem::path& folder,
                                         const std::string& path, const ManifestEntry& entry,
                                         AppHandle& app, const HdmapProgress& progress);

}  // namespace launcher::downloader
