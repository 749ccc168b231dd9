#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "downloader/chunking/chunk_table.hpp"
#include "downloader/manifest/manifest.hpp"
#include "publish/client_tree.hpp"
#include "publish/digest_cache.hpp"
#include "publish/previous_archive.hpp"
#include "publish/publish_progress.hpp"
#include "publish/zip_compressor.hpp"

namespace launcher::publish {

// The publication a run may take unchanged entries from: its files as its manifest lists them
// and its archive.
struct PreviousPublication {
  downloader::FileMap files;
  std::map<std::string, std::string> sha256;
  PreviousArchive archive;
  std::map<std::string, downloader::chunking::ChunkTable> tables{};  // of its files in pieces
};

// Files above this size are stored in pieces a launcher can fetch one by one.
inline constexpr std::uint64_t DEFAULT_CHUNK_THRESHOLD = std::uint64_t{8} << 20;

struct ArchiveBuildOptions {
  ZipMethod method = ZipMethod::Deflate;
  unsigned jobs = 1;  // threads that read, digest and compress
  // Deflate files larger than this go in pieces (chunked_entry.hpp); 0: none does.
  std::uint64_t chunk_threshold = DEFAULT_CHUNK_THRESHOLD;
  const PreviousPublication* previous = nullptr;
  // Digests of unchanged files, so those the previous archive holds are copied unread; what
  // is read is recorded into it.
  DigestCache* cache = nullptr;
  ProgressSink progress;
};

struct BuiltArchive {
  downloader::FileMap files;
  std::map<std::string, std::string> sha256;
  std::map<std::string, std::string> link_sha256;  // of each link's target, by its path
  std::map<std::string, downloader::chunking::ChunkTable> tables;  // of the files in pieces
  std::uint64_t directory_offset = 0;
  std::size_t reused = 0;  // entries copied from the previous archive
  FileDigests digests;     // of the archive itself, taken while it was written
};

// Writes the archive of `tree` (sorted) at `path`. Files are read, digested and compressed on
// `jobs` threads and written in the tree's order, each entry by itself, so the bytes never
// depend on the number of threads. A file whose size and digests equal the previous
// publication's, stored there by the same encoder, is copied from its archive as it is, which
// gives the same bytes as compressing it again. The archive is digested as it is written, behind
// the writer, so it is never read back whole.
[[nodiscard]] Result<BuiltArchive> build_archive(const std::vector<TreeEntry>& tree,
                                                 const std::filesystem::path& path,
                                                 const ArchiveBuildOptions& options);

}  // namespace launcher::publish
