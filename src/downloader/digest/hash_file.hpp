#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace launcher::downloader {

// Files are read in blocks of this size, so memory stays bounded whatever their length.
inline constexpr std::size_t HASH_BLOCK_SIZE = std::size_t{128} * 1024;

// MD5 of the file's whole content as 32 lower-case hex characters, or the operating system's
// description of the error that stopped the read. Blocks the calling thread.
[[nodiscard]] Result<std::string> hash_file(const std::filesystem::path& path);

// The same for SHA-256, 64 lower-case hex characters.
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace launcher::downloader
