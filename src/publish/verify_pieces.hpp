#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "publish/client_manifest.hpp"

namespace launcher::publish {

// The chunk tables a manifest names against the archive, as a launcher uses them: each table
// reads and matches its digests, its entry's stored bytes begin where it says and are its
// pieces one after the other, and every piece inflates on its own to bytes with its SHA-256 and
// its size. Appends one line per problem.
void check_chunk_tables(const std::filesystem::path& dir, const std::filesystem::path& archive,
                        const ClientPublication& publication, std::vector<std::string>& problems);

}  // namespace launcher::publish
