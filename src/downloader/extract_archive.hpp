#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace launcher::downloader {

// Runs extract_zip on the blocking pool and waits for it, so that a command task can unpack
// without doing blocking work itself.
[[nodiscard]] Status extract_archive(const std::filesystem::path& archive,
                                     const std::filesystem::path& dest);

}  // namespace launcher::downloader
