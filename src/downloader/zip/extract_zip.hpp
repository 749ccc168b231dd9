#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "downloader/zip/zip_archive.hpp"

namespace launcher::downloader {

// What an extraction left at a path below the destination (its real place: through no link).
enum class Placed {
  File,  // a regular file, written whole and closed
  Link,  // a symbolic link, in place of whatever was there
};
// Told of each file and link an extraction places, just after it is placed, on the extracting
// thread. Paths are '/'-separated and relative to the destination.
using PlacedCallback = std::function<void(std::string_view path, Placed what)>;

// Unpacks the ZIP archive at `archive` over `dest`: directories are created, files written or
// overwritten, symbolic links recreated and Unix modes applied, entry by entry in the order of
// the central directory. Unsafe names and link targets are skipped; the first failing entry
// ends the extraction, leaving earlier entries in place. Blocking.
[[nodiscard]] Status extract_zip(const std::filesystem::path& archive,
                                 const std::filesystem::path& dest,
                                 const PlacedCallback& placed = {});

// The same for the entries at `indices` (ascending) alone, with the central directory read from
// `directory` (zip_archive.hpp) instead of the file; the other entries are never read, so they
// may be missing from the file.
[[nodiscard]] Status extract_zip(const std::filesystem::path& archive,
                                 const zip::CheckedTail& directory,
                                 const std::filesystem::path& dest,
                                 std::span<const std::uint64_t> indices,
                                 const PlacedCallback& placed = {});

}  // namespace launcher::downloader
