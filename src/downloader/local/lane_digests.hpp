#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

#include "downloader/digest/md5_lanes.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// A value of `next` below (see digest_files_in_lanes) that ends every call sharing it at once.
inline constexpr std::size_t ABANDON_LANES = std::size_t{1} << 62;

// Digests files through a lane kernel, giving each lane the next file as soon as its current one
// is done, so at most `kernel.lanes` files are open at once. Several calls on different threads
// may share `next`, the index of the next file to take; each file is taken by one of them.
// results[i] gets the size and digest of files[i] when it could be read whole; a file that fails
// leaves its slot empty. Files are read in blocks: memory stays bounded whatever their length.
// Putting `next` at ABANDON_LANES or beyond ends every call at its next block, leaving the files
// it holds without a result.
void digest_files_in_lanes(const LaneKernel& kernel, std::span<const std::filesystem::path> files,
                           std::atomic<std::size_t>& next,
                           std::span<std::optional<ManifestEntry>> results);

}  // namespace launcher::downloader
