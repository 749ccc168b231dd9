#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "downloader/manifest.hpp"

namespace launcher::publish {

// The tail of the archive a launcher fetches first to find single entries: the central
// directory and the end records after it, up to the archive's end.
struct ArchiveIndex {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string hash;  // MD5 of those bytes, 32 lower-case hex digits

  friend bool operator==(const ArchiveIndex&, const ArchiveIndex&) = default;
};

// What "manifest.json" holds: the launcher's manifest and the keys beside it that launchers
// which do not know them ignore.
struct ClientPublication {
  downloader::Manifest manifest;
  std::map<std::string, std::string> sha256;  // "sha256" of each record of "files"
  std::string archive_sha256;                 // and of "archive"
  std::optional<ArchiveIndex> archive_index;
};

// The manifest document: each record with "sha256" after the launcher's keys, and
// "archive_index" after "archive".
Json client_manifest_document(const ClientPublication& publication);

// Reads a manifest document back: the launcher's part by the launcher's own rules, then the
// keys beside it where present (a publication made before them has none).
[[nodiscard]] Result<ClientPublication> parse_client_manifest(std::string_view text);

// The index of `archive` whose central directory starts at `offset`.
[[nodiscard]] Result<ArchiveIndex> index_archive_tail(const std::filesystem::path& archive,
                                                      std::uint64_t offset);

}  // namespace launcher::publish
