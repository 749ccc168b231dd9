#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.hpp"
#include "downloader/zip/zip_archive.hpp"

namespace launcher::downloader {

// Unpacks the ZIP archive at `archive` over `dest`: directories are created, files written or
// overwritten, symbolic links recreated and Unix modes applied, entry by entry in the order of
// the central directory. Unsafe names and link targets are skipped; the first failing entry
// ends the extraction, leaving earlier entries in place. Blocking.
[[nodiscard]] Status extract_zip(const std::filesystem::path& archive,
                                 const std::filesystem::path& dest);

// The same for the entries at `indices` (ascending) alone, with the central directory read from
// `directory` (zip_archive.hpp) instead of the file; the other entries are never read, so they
// may be missing from the file.
[[nodiscard]] Status extract_zip(const std::filesystem::path& archive,
                                 const zip::CheckedTail& directory,
                                 const std::filesystem::path& dest,
                                 std::span<const std::uint64_t> indices);

}  // namespace launcher::downloader
