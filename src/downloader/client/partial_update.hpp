#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "downloader/client/download_outcome.hpp"
#include "downloader/client/piece_update.hpp"
#include "downloader/manifest/manifest.hpp"
#include "downloader/sync_context.hpp"

namespace launcher::downloader {

// When the entries to fetch make up more than this share of the archive, one stream of the
// whole archive is the faster way.
inline constexpr double MAX_PARTIAL_SHARE = 0.5;

// The longest central directory (with its end records) held in memory; a longer one, or an index
// that does not end where the archive does, leaves the update to the whole archive.
inline constexpr std::uint64_t MAX_INDEX_BYTES = std::uint64_t{64} << 20;

// Neighbouring spans closer than this are fetched as one: the bytes between cost less than the
// framing of another part.
inline constexpr std::uint64_t COALESCE_GAP = 1024;

// Fetches, with Range requests on the archive's address, the central directory named by the
// manifest's "archive_index" and the entries an update of `local_files` needs: the files that
// are missing or differ and every symbolic link (folders are made from the directory alone). A
// changed large file the manifest stores in pieces ("chunk_tables") is rebuilt instead from the
// pieces its old copy holds and the missing ones alone, fetched in the same requests
// (piece_update.hpp); it is written into `temp_dir` before anything is handed back.
// They go into a sparse file of the archive's size beside where the archive itself would go,
// each at its own offset, so the archive reader and the extraction read it as the archive; the
// entries left out read as zeros and are never touched. Emits "download-progress" (phase "client")
// over the bytes fetched. A pause of `sync.control` stops every fetch of it at its next piece,
// keeping what arrived, and is announced as the archive transfer's is ("download-paused"); after
// the resume only the spans still missing are asked for.
//
// Only what was asked for is written to the sparse file (fetch_ranges), and the directory is
// checked against its digests (its SHA-256 too, from a signed manifest) and then kept in memory:
// the plan and the extraction read the directory from there, never from the file.
//
// Nothing when one stream of the whole archive is the better way anyway: every file is to be
// written, or the entries make up more than MAX_PARTIAL_SHARE of the archive. Fails with the
// reason the update cannot be partial, a lack of room for the entries and the files they
// rewrite included (checked before they are fetched). Either way the caller then fetches the whole
// archive. Without the manifest's "archive_index", nothing.
[[nodiscard]] Result<std::optional<PartialArchive>> fetch_changed_entries(
    const SyncContext& sync, const std::string& base, const Manifest& manifest,
    const FileMap& local_files, const std::filesystem::path& temp_dir);

// Checks the fetched entries against a signed manifest's digests (check_entry_digests), unpacks
// them over the installation, puts the files rebuilt from pieces in place (checked again first
// when they `waited`), then checks each written file against its manifest digest. Fails with the
// digest check's text, "Extraction failed: …" or the verification text of a full installation,
// counting the written files that differ.
[[nodiscard]] Status install_entries(const PartialArchive& partial,
                                     const std::filesystem::path& install_dir,
                                     const Manifest& manifest, Waited waited);

}  // namespace launcher::downloader
