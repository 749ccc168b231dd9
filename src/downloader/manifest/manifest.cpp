/*
 * Tells HD map paths from the rest by prefix, drops them from a map, and writes manifests as JSON
 * without their SHA-256 digests.
 */
#include "downloader/manifest/manifest.hpp"

#include <algorithm>

namespace launcher::downloader {

bool is_hdmap_path(std::string_view relative_path) {
  return std::any_of(HDMAP_PREFIXES.begin(), HDMAP_PREFIXES.end(),
                     [&](std::string_view prefix) { return relative_path.starts_with(prefix); });
}

void remove_hdmap_entries(FileMap& files) {
  std::erase_if(files, [](const auto& item) { return is_hdmap_path(item.first); });
}

void to_json(Json& out, const ManifestEntry& entry) {
  out = Json::object();
  out["size"] = entry.size;
  out["hash"] = entry.hash;
}

void to_json(Json& out, const ArchiveEntry& archive) {
  out = Json::object();
  out["name"] = archive.name;
  out["size"] = archive.size;
  out["hash"] = archive.hash;
}

void to_json(Json& out, const Manifest& manifest) {
  out = Json::object();
  out["version"] = manifest.version;
  // The library converts the map by calling the ManifestEntry overload above for each path, so a
  // change there shows in every file record.
  out["files"] = manifest.files;
  out["archive"] = manifest.archive;
}

}  // namespace launcher::downloader
