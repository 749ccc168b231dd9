#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "downloader/manifest.hpp"
#include "lib/blocking_pool.hpp"
#include "lib/result.hpp"

namespace launcher::downloader {

// At most this many files are digested at the same time during one scan.
inline constexpr std::size_t SCAN_CONCURRENCY = 50;

// Every regular file under `dir` with its size and MD5 digest, keyed by relative_key. HD map
// files, symbolic links, special files and files that cannot be read are left out; a missing
// or unreadable `dir` gives an empty map. Never fails. The digests run on blocking_pool(), so
// this must not be called from a job of that pool.
FileMap read_local_files(const std::filesystem::path& dir);

// What a scan digests with and where. Tests substitute the digest to watch the scan.
struct ScanEnvironment {
  BlockingPool& pool;
  std::function<Result<std::string>(const std::filesystem::path&)> digest;
};

FileMap read_local_files(const std::filesystem::path& dir, const ScanEnvironment& environment);

}  // namespace launcher::downloader
