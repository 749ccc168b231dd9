#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// The HD map publication ("latest.json"): its revision, which is also the folder its files are
// served from, and its files by plain file name.
struct HdmapManifest {
  std::string rev;
  FileMap files;
};

// Both keys are required, other keys are ignored; entries need a non-negative integer "size"
// and a string "hash". The error describes the first problem.
[[nodiscard]] Result<HdmapManifest> parse_hdmap_manifest(std::string_view text);

// A plain file name: not empty, not ".", not "..", no "/" and no NUL. HD map files live
// directly in the HD map folder, so anything else could reach outside it.
bool is_plain_file_name(std::string_view name);

// The name under which the HD map's folder records the revision whose files are all in place.
inline constexpr std::string_view HDMAP_MARKER = "atlas.json";
// What a file being downloaded is called beside its own name.
inline constexpr std::string_view HDMAP_PART_SUFFIX = ".part";

// Whether a plain file name is one the launcher keeps for itself in the HD map's folder: the
// marker, or a file being downloaded (".part").
bool is_reserved_hdmap_name(std::string_view name);

// Fails with a text naming the first path that is not a plain file name, or that is reserved.
[[nodiscard]] Status check_plain_file_names(const HdmapManifest& manifest);

}  // namespace launcher::downloader
