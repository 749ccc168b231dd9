#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// The room a run needs on the file system of one folder: `bytes` of file content in `files`
// files. Each file may take up to one block of the file system beyond its bytes.
struct SpaceNeed {
  std::filesystem::path folder;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// Fails with "Not enough disk space in <folder>: <needed> needed, <free> free" (sizes for
// people) for the first file system that lacks the room. Needs on one file system add up and
// are named by the first one's folder.
[[nodiscard]] Status check_free_space(const std::vector<SpaceNeed>& needs);

// Writing `files` under `folder` over what is there now, one after the other, each truncating
// the file it replaces before writing: that frees the old blocks first, so only growth counts.
SpaceNeed rewrite_need(const std::filesystem::path& folder, const FileMap& files);

// Writing `files` under `folder` one after the other, each beside the file it replaces and then
// renamed over it: the growth, and on top the largest old copy that still stands while its
// replacement is written.
SpaceNeed replace_need(const std::filesystem::path& folder, const FileMap& files);

}  // namespace launcher::downloader
