#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace launcher::downloader {

// One file: its length and its MD5 digest as 32 lower-case hex characters. Describes manifest
// entries, installed files and HD map files alike. `sha256` (64 lower-case hex characters) is
// filled in from signed documents only (add_strong_digests), and then checked wherever the MD5
// is; empty otherwise.
struct ManifestEntry {
  std::uint64_t size = 0;
  std::string hash;
  std::string sha256{};

  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

// The ZIP archive that holds the whole client installation.
struct ArchiveEntry {
  std::string name;
  std::uint64_t size = 0;
  std::string hash;
  std::string sha256{};  // as ManifestEntry's

  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

// Where the archive's central directory lies ("archive_index", written by publishers that make
// the archive fetchable per entry): the bytes [offset, offset + size) run from the directory's
// start to the archive's end, and `hash` is their MD5.
struct ArchiveIndex {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string hash;
  std::string sha256{};  // as ManifestEntry's
  // The SHA-256 of each symbolic link's target, by the path the link is written at ("links"):
  // what vouches for a link fetched on its own. Filled in from signed documents only.
  std::map<std::string, std::string> link_sha256{};

  friend bool operator==(const ArchiveIndex&, const ArchiveIndex&) = default;
};

// Where one large file's chunk table lies in the publication's tables file: the bytes
// [offset, offset + size), `hash` their MD5.
struct TableRef {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string hash;
  std::string sha256{};  // as ManifestEntry's

  friend bool operator==(const TableRef&, const TableRef&) = default;
};

// The file beside the archive that holds the chunk tables of the files stored in pieces
// ("chunk_tables", written by publishers that cut large files where their content says), and
// which table belongs to which file.
struct ChunkTables {
  std::string name;
  std::uint64_t size = 0;
  std::string hash;  // MD5 of the whole file: its address's "?hash="
  std::map<std::string, TableRef> files;

  friend bool operator==(const ChunkTables&, const ChunkTables&) = default;
};

// Relative path ("/" separators, compared byte for byte) to entry. Sorted by byte order, which
// is also the order the map is written back in.
using FileMap = std::map<std::string, ManifestEntry>;

struct Manifest {
  std::uint32_t version = 0;
  FileMap files;
  ArchiveEntry archive;
  std::optional<ArchiveIndex> archive_index{};  // read, never written back
  std::optional<ChunkTables> chunk_tables{};    // read, never written back

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Files under these prefixes belong to the HD map data set, which is kept in step on its own.
inline constexpr std::array<std::string_view, 2> HDMAP_PREFIXES = {
    "data/hdmap/",
    "Velm.app/Contents/Resources/data/hdmap/",
};

// Byte-for-byte, case-sensitive prefix test against HDMAP_PREFIXES.
bool is_hdmap_path(std::string_view relative_path);

// Drops every HD map entry from `files`.
void remove_hdmap_entries(FileMap& files);

// Records serialise with their keys in declaration order ("size" before "hash").
void to_json(Json& out, const ManifestEntry& entry);
void to_json(Json& out, const ArchiveEntry& archive);
void to_json(Json& out, const Manifest& manifest);

}  // namespace launcher::downloader
