#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "downloader/hdmap/hdmap_manifest.hpp"
#include "publish/minisign_signer.hpp"
#include "publish/publish_progress.hpp"

namespace launcher::publish {

inline constexpr const char* HDMAP_MANIFEST_NAME = "latest.json";

// What "latest.json" holds: the launcher's document and the SHA-256 beside each file's MD5.
struct HdmapPublication {
  downloader::HdmapManifest manifest;
  std::map<std::string, std::string> sha256;
};

Json hdmap_manifest_document(const HdmapPublication& publication);

// Publishes the HD map files in `src` (a flat folder) into `out`: "latest.json" naming
// revision `rev` and every file with its size and MD5, and the folder `rev/` holding the files.
// Refused before anything is written: an entry that is not a regular file with a plain name,
// and a name or revision the launcher could not put into an address as it stands (white space,
// control characters, "?", "#" or "%"). `out` is replaced only once everything is written.
// `progress` hears of each file copied; with a signer, "latest.json.minisig" is written beside
// the document.
[[nodiscard]] Result<HdmapPublication> publish_hdmap(const std::filesystem::path& src,
                                                     const std::filesystem::path& out,
                                                     const std::string& rev,
                                                     const ProgressSink& progress = {},
                                                     const DocumentSigning& signing = {});

}  // namespace launcher::publish
