#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "publish/verify_publication.hpp"

namespace launcher::publish {

// The HD map publication in `dir`: "latest.json" by the launcher's own reader, and its revision
// folder holding exactly the listed files with the listed sizes and digests. Problems are added
// to `problems`.
void verify_hdmap(const std::filesystem::path& dir, const VerifyOptions& options,
                  std::vector<std::string>& problems);

}  // namespace launcher::publish
