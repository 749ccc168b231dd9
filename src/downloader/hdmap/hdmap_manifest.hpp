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

// Fails with a text naming the first path that is not a plain file name.
[[nodiscard]] Status check_plain_file_names(const HdmapManifest& manifest);

}  // namespace launcher::downloader
