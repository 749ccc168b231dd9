#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/result.hpp"
#include "downloader/chunking/chunk_table.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::publish {

using TablesByPath = std::map<std::string, downloader::chunking::ChunkTable>;

// "client-<version>.chunks", beside the archive of the same version.
std::string chunk_tables_name(std::uint32_t version);

// Writes the tables one after another in path order into `dir`/`name` and returns what the
// manifest says of them: where each lies, with its digests, and the file's size and MD5.
[[nodiscard]] Result<downloader::ChunkTables> write_chunk_tables(const std::filesystem::path& dir,
                                                                 const std::string& name,
                                                                 const TablesByPath& tables);

// Reads the tables a manifest names back from `dir`, each checked against its digests (the
// SHA-256 too where the manifest gives one). Fails naming the first that does not read.
[[nodiscard]] Result<TablesByPath> read_chunk_tables(const std::filesystem::path& dir,
                                                     const downloader::ChunkTables& listed);

}  // namespace launcher::publish
