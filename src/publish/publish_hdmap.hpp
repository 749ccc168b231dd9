#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "downloader/hdmap/hdmap_manifest.hpp"

namespace launcher::publish {

inline constexpr const char* HDMAP_MANIFEST_NAME = "latest.json";

// Publishes the HD map files in `src` (a flat folder) into `out`: "latest.json" naming
// revision `rev` and every file with its size and MD5, and the folder `rev/` holding the files.
// Refused before anything is written: an entry that is not a regular file with a plain name,
// and a name or revision the launcher could not put into an address as it stands (white space,
// control characters, "?", "#" or "%"). `out` is replaced only once everything is written.
[[nodiscard]] Result<downloader::HdmapManifest> publish_hdmap(const std::filesystem::path& src,
                                                              const std::filesystem::path& out,
                                                              const std::string& rev);

}  // namespace launcher::publish
