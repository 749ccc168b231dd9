#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "publish/verify_publication.hpp"

namespace launcher::publish {

// The client publication in `dir`: "manifest.json" by the launcher's own reader, its archive
// (size, digests, "archive_index") and every entry decoded by the launcher's own extraction
// code against the listed size and digests. Problems are added to `problems`.
void verify_client(const std::filesystem::path& dir, const VerifyOptions& options,
                   std::vector<std::string>& problems);

}  // namespace launcher::publish
