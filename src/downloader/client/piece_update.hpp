#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "downloader/chunking/chunk_table.hpp"
#include "downloader/chunking/piece_index.hpp"
#include "downloader/client/download_outcome.hpp"
#include "downloader/http/byte_span.hpp"
#include "downloader/manifest/manifest.hpp"
#include "downloader/sync_context.hpp"

namespace launcher::downloader {

// A changed large file that can be rebuilt from pieces: its table, and the pieces its copy on
// disk already holds.
struct PieceCandidate {
  std::string path;
  chunking::ChunkTable table;
  chunking::PieceIndex old;
};

// For each file of `wanted` that the manifest stores in pieces and that has a copy on disk: its
// table, fetched by range from the tables file beside the archive and checked against the
// manifest's digests (the SHA-256 too when the manifest is signed, which must then give one),
// and the pieces of the copy. Each file that cannot go by pieces gets one line on standard
// error saying why and is left to its entry.
std::vector<PieceCandidate> find_piece_candidates(const SyncContext& sync, const std::string& base,
                                                  const Manifest& manifest,
                                                  const std::set<std::string>& wanted,
                                                  const std::filesystem::path& temp_dir);

// The spans of the archive that hold the pieces the copy lacks.
std::vector<ByteSpan> missing_piece_spans(const PieceCandidate& candidate);

// Writes the new file into `temp_dir`, piece by piece: from the copy, or inflated on its own from
// `archive` (where the missing pieces were fetched), each checked against its SHA-256; then the
// whole against the manifest's size, MD5 and SHA-256. Memory stays at a few pieces.
[[nodiscard]] Result<PieceFile> build_piece_file(const PieceCandidate& candidate,
                                                 const std::filesystem::path& install_dir,
                                                 const std::filesystem::path& archive,
                                                 const ManifestEntry& listed,
                                                 const std::filesystem::path& temp_dir);

// Whether built files waited on disk (a staged update) before they are put in place.
enum class Waited { No, Yes };

// Renames each built file over the one it replaces. Files that waited are checked against their
// manifest digests first, so what is put in place is what was checked.
[[nodiscard]] Status install_piece_files(const std::vector<PieceFile>& files,
                                         const std::filesystem::path& install_dir,
                                         const FileMap& listed, Waited waited);

}  // namespace launcher::downloader
