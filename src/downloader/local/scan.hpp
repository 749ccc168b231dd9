#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/blocking_pool.hpp"
#include "base/result.hpp"
#include "downloader/digest/md5_lanes.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// At most this many files are digested at the same time during one scan.
inline constexpr std::size_t SCAN_CONCURRENCY = 50;

// Every regular file under `dir` with its size and MD5 digest, keyed by relative_key. HD map
// files, symbolic links, special files and files that cannot be read are left out; a missing
// or unreadable `dir` gives an empty map. Never fails. The digests run on blocking_pool(), so
// this must not be called from a job of that pool.
//
// Uses the widest lane kernel the processor has, and one digest per file (hash_file) when it
// has none.
//
// Once `stop` is requested no further file is started; the map it then returns is incomplete,
// only for discarding.
FileMap read_local_files(const std::filesystem::path& dir, const std::stop_token& stop = {});

// The two ways of digesting behind it, open to tests and benchmarks.

using FileDigest = std::function<Result<std::string>(const std::filesystem::path&)>;

// One pool job per file, in walk order, at most SCAN_CONCURRENCY at once.
FileMap read_local_files(const std::filesystem::path& dir, BlockingPool& pool,
                         const FileDigest& digest, const std::stop_token& stop = {});

// A few pool jobs, each digesting kernel.lanes files at once, largest files first (lanes
// advance together, so a large file started last would be digested alone). The jobs times the
// lanes stay within SCAN_CONCURRENCY.
FileMap read_local_files(const std::filesystem::path& dir, BlockingPool& pool,
                         const LaneKernel& kernel, const std::stop_token& stop = {});

// The size and MD5 of each of `paths` as the scan digests them (none for a file that cannot be
// read whole), in the order of `paths`. Must not be called from a job of blocking_pool().
std::vector<std::optional<ManifestEntry>> digest_files(
    std::span<const std::filesystem::path> paths);

// The same through `kernel`: a few pool jobs, each digesting kernel.lanes files at once, largest
// files first (lanes advance together, so a large file started last would be digested alone).
std::vector<std::optional<ManifestEntry>> digest_files(BlockingPool& pool, const LaneKernel& kernel,
                                                       std::span<const std::filesystem::path> paths,
                                                       const std::stop_token& stop = {});

// read_local_files(dir) on a thread of its own, started at once, so the installation is digested
// while something else (the manifest's round trips) goes on. Left without wait(), it stops the
// scan at its next file and joins.
class BackgroundScan {
 public:
  explicit BackgroundScan(std::filesystem::path dir);
  BackgroundScan(const BackgroundScan&) = delete;
  BackgroundScan& operator=(const BackgroundScan&) = delete;
  ~BackgroundScan() = default;

  // The scan's map, once it is done; what it threw, rethrown.
  FileMap wait();

 private:
  std::promise<FileMap> promise_;
  std::future<FileMap> result_ = promise_.get_future();
  std::jthread thread_;  // last: started once the promise exists, joined before it goes
};

}  // namespace launcher::downloader
