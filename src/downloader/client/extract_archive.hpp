#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.hpp"
#include "downloader/zip/extract_zip.hpp"
#include "downloader/zip/zip_archive.hpp"

namespace launcher::downloader {

// Runs extract_zip on the blocking pool and waits for it, so that a command task can unpack
// without doing blocking work itself. `placed` hears of each file and link, on the pool's thread.
[[nodiscard]] Status extract_archive(const std::filesystem::path& archive,
                                     const std::filesystem::path& dest,
                                     const PlacedCallback& placed = {});

// The same for the entries at `indices` alone, read through the checked `directory`.
[[nodiscard]] Status extract_archive(const std::filesystem::path& archive,
                                     const zip::CheckedTail& directory,
                                     const std::filesystem::path& dest,
                                     const std::vector<std::uint64_t>& indices);

}  // namespace launcher::downloader
