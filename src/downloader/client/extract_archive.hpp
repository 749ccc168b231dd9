#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.hpp"

namespace launcher::downloader {

// Runs extract_zip on the blocking pool and waits for it, so that a command task can unpack
// without doing blocking work itself.
[[nodiscard]] Status extract_archive(const std::filesystem::path& archive,
                                     const std::filesystem::path& dest);

// The same for the entries at `indices` alone.
[[nodiscard]] Status extract_archive(const std::filesystem::path& archive,
                                     const std::filesystem::path& dest,
                                     const std::vector<std::uint64_t>& indices);

}  // namespace launcher::downloader
