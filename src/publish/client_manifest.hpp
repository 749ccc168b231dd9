#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::publish {

// What "manifest.json" holds: the launcher's manifest (its "archive_index" included) and the
// keys beside it that launchers which do not know them ignore.
struct ClientPublication {
  downloader::Manifest manifest;
  std::map<std::string, std::string> sha256;  // "sha256" of each record of "files"
  std::string archive_sha256;                 // and of "archive"
};

// The manifest document: each record with "sha256" after the launcher's keys, and
// "archive_index" after "archive".
Json client_manifest_document(const ClientPublication& publication);

// Reads a manifest document back: the launcher's part by the launcher's own rules, then the
// keys beside it where present (a publication made before them has none). An "archive_index"
// the launcher would pass over as malformed is an error here.
[[nodiscard]] Result<ClientPublication> parse_client_manifest(std::string_view text);

// The index of `archive` whose central directory starts at `offset`.
// The tail of the archive a launcher fetches first to find single entries: the central
// directory and the end records after it, up to the archive's end.
[[nodiscard]] Result<downloader::ArchiveIndex> index_archive_tail(
    const std::filesystem::path& archive, std::uint64_t offset);

}  // namespace launcher::publish
