#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.hpp"
#include "downloader/hdmap/hdmap_manifest.hpp"
#include "downloader/sync_context.hpp"

namespace launcher::downloader {

// Where the HD map lives in an installation (its marker: HDMAP_MARKER).
std::filesystem::path hdmap_folder(const std::filesystem::path& install_dir);

// The longest "latest.json" taken.
inline constexpr std::uint64_t MAX_HDMAP_MANIFEST_BYTES = std::uint64_t{16} << 20;

// Keeps install_dir/data/hdmap in step with the publication at the context's HD map address.
// Does nothing without an address or when skipped. Never fails: the outcome goes to standard
// error as one "hdmap: " line (nothing when nothing changed).
void sync_hdmap(const SyncContext& sync, HdmapMode mode);

// The work, for the HD map at `hdmap_address`: returns how many files were downloaded, or the
// error that stopped the run.
[[nodiscard]] Result<std::uint32_t> update_hdmap(const SyncContext& sync,
                                                 const std::string& hdmap_address);

// One published revision being brought in: where its files come from and go to.
struct HdmapRevision {
  const SyncContext& sync;
  std::string address;  // the HD map base address
  std::string rev;
  std::filesystem::path folder;
  std::uint64_t transfers = 1;  // files downloaded at once, sharing the speed limit
};

// Told the bytes of the current file received so far, as they arrive.
using HdmapFileProgress = std::function<void(std::uint64_t)>;

// Downloads one file into the folder through "<path>.part", checking size and digest, with up
// to three attempts; `stop` ends the transfer and its attempts. The error is "<path>: " and the
// last attempt's message.
[[nodiscard]] Status download_hdmap_file(const HdmapRevision& revision, const std::string& path,
                                         const ManifestEntry& entry,
                                         const HdmapFileProgress& on_received,
                                         std::stop_token stop);

}  // namespace launcher::downloader
