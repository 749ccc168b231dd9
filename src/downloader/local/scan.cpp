/*
 * Turns the regular files under a directory into a map from relative key to size and MD5. The tree
 * is listed first, then digested on pool jobs by one of two routes: a job per file, throttled by a
 * semaphore, or a few jobs that draw from one list sorted by size. The calling thread waits for
 * the jobs and builds the map alone, so the map needs no lock. BackgroundScan does this on a
 * thread of its own and hands over the map, or the exception, through a promise.
 */
#include "downloader/local/scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

#include "downloader/digest/hash_file.hpp"
#include "downloader/local/file_walk.hpp"
#include "downloader/local/lane_digests.hpp"

namespace launcher::downloader {
namespace {

using Permits = std::counting_semaphore<SCAN_CONCURRENCY>;

struct Listed {
  std::filesystem::path path;
  std::string key;
};

// The whole list comes first: digests start only once the walk is done.
std::vector<Listed> list_files(const std::filesystem::path& dir) {
  std::vector<Listed> listed;
  walk_regular_files(dir, [&](const std::filesystem::path& path) {
    std::string key = relative_key(dir, path);
    // The HD map prefixes are relative to the installation, so the test takes the key: an absolute
    // path would match none of them.
    if (!is_hdmap_path(key)) listed.push_back({path, std::move(key)});
  });
  return listed;
}

// Gives a digest permit back however the job ends.
class PermitHold {
 public:
  // Takes over a permit the scanning thread has already acquired; acquiring here would count the
  // file twice.
  explicit PermitHold(Permits& permits) : permits_(permits) {}
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;
  ~PermitHold() { permits_.release(); }

 private:
  Permits& permits_;
};

std::optional<std::pair<std::string, ManifestEntry>> digest_one(const FileDigest& digest,
                                                                Listed file) {
  auto hash = digest(file.path);
  if (!hash) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file.path, ec);
  // On failure file_size gives the largest value of its type, so a size that cannot be read is
  // stored as 0 beside the digest.
  return std::pair{std::move(file.key), ManifestEntry{ec ? 0 : size, std::move(*hash)}};
}

std::uint64_t size_or_zero(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

FileMap read_local_files(const std::filesystem::path& dir, const std::stop_token& stop) {
  const auto& kernels = supported_lane_kernels();
  if (kernels.empty()) {
    return read_local_files(dir, blocking_pool(), FileDigest(&hash_file), stop);
  }
  return read_local_files(dir, blocking_pool(), kernels.front(), stop);
}

FileMap read_local_files(const std::filesystem::path& dir, BlockingPool& pool,
                         const FileDigest& digest, const std::stop_token& stop) {
  std::vector<Listed> listed = list_files(dir);
  // Shared with the jobs, which may outlive this call if it is left by an exception.
  auto permits = std::make_shared<Permits>(static_cast<std::ptrdiff_t>(SCAN_CONCURRENCY));
  auto shared_digest = std::make_shared<const FileDigest>(digest);
  std::vector<std::future<std::optional<std::pair<std::string, ManifestEntry>>>> jobs;
  jobs.reserve(listed.size());
  for (Listed& file : listed) {
    // Blocks while SCAN_CONCURRENCY files are in hand. A stop may come during this wait, so it is
    // looked at afterwards, and the permit then goes back by hand because no job will return it.
    permits->acquire();
    if (stop.stop_requested()) {
      permits->release();
      break;
    }
    jobs.push_back(pool.submit([permits, shared_digest, file = std::move(file)]() mutable {
      const PermitHold hold(*permits);
      return digest_one(*shared_digest, std::move(file));
    }));
  }

  FileMap files;
  for (auto& job : jobs) {
    try {
      if (auto result = job.get()) files.insert(std::move(*result));
    } catch (...) {
      // A digest that failed abnormally contributes nothing, like one that failed to read.
    }
  }
  return files;
}

std::vector<std::optional<ManifestEntry>> digest_files(BlockingPool& pool, const LaneKernel& kernel,
                                                       std::span<const std::filesystem::path> paths,
                                                       const std::stop_token& stop) {
  // Positions are sorted, not paths, so that the results can be put back. Sizes of 5, 900 and 40
  // give the order 1, 2, 0: result 0 of the jobs then belongs to paths[1].
  std::vector<std::size_t> order(paths.size());
  std::vector<std::uint64_t> sizes(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    order[i] = i;
    // Read once, before sorting: a size that changed between two comparisons would break the
    // consistent order the sort requires.
    sizes[i] = size_or_zero(paths[i]);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  struct Work {
    std::vector<std::filesystem::path> paths;
    std::vector<std::optional<ManifestEntry>> results;
    std::atomic<std::size_t> next{0};
  };
  // Shared with the jobs, which may outlive this call if it is left by an exception.
  auto work = std::make_shared<Work>();
  work->paths.reserve(paths.size());
  for (const std::size_t i : order) work->paths.push_back(paths[i]);
  work->results.resize(paths.size());

  // A stop leaves no file to take: the jobs finish the files they hold and end.
  const std::stop_callback no_more(stop, [work] { work->next = work->paths.size(); });

  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  // With 16 cores, 300 files and 8 lanes, 50 / 8 allows 6 jobs, or 48 files at once. An empty list
  // still gives one job, which finds nothing to take. The upper bound must not fall below 1, so a
  // kernel may have at most SCAN_CONCURRENCY lanes.
  const std::size_t job_count =
      std::clamp<std::size_t>(std::min(cores, paths.size()), 1, SCAN_CONCURRENCY / kernel.lanes);
  std::vector<std::future<void>> jobs;
  for (std::size_t j = 0; j < job_count; ++j) {
    jobs.push_back(pool.submit([work, &kernel] {
      digest_files_in_lanes(kernel, work->paths, work->next, work->results);
    }));
  }
  // A job's exception is rethrown here and ends the call, whereas the scan with one job per file
  // drops just that file.
  for (auto& job : jobs) job.get();

  std::vector<std::optional<ManifestEntry>> results(paths.size());
  for (std::size_t k = 0; k < order.size(); ++k) results[order[k]] = std::move(work->results[k]);
  return results;
}

std::vector<std::optional<ManifestEntry>> digest_files(
    std::span<const std::filesystem::path> paths) {
  const auto& kernels = supported_lane_kernels();
  if (!kernels.empty()) return digest_files(blocking_pool(), kernels.front(), paths);
  std::vector<std::optional<ManifestEntry>> results(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (auto hash = hash_file(paths[i])) results[i] = ManifestEntry{size_or_zero(paths[i]), *hash};
  }
  return results;
}

FileMap read_local_files(const std::filesystem::path& dir, BlockingPool& pool,
                         const LaneKernel& kernel, const std::stop_token& stop) {
  std::vector<Listed> listed = list_files(dir);
  std::vector<std::filesystem::path> paths;
  paths.reserve(listed.size());
  for (const Listed& file : listed) paths.push_back(file.path);
  std::vector<std::optional<ManifestEntry>> results = digest_files(pool, kernel, paths, stop);

  FileMap files;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Empty for a file that could not be read and for one not reached before a stop.
    if (auto& result = results[i]; result)
      files.emplace(std::move(listed[i].key), std::move(*result));
  }
  return files;
}

BackgroundScan::BackgroundScan(std::filesystem::path dir)
    : thread_([this, dir = std::move(dir)](const std::stop_token& stop) {
        try {
          promise_.set_value(read_local_files(dir, stop));
        } catch (...) {
          // An exception that left the thread's function would end the program.
          promise_.set_exception(std::current_exception());
        }
      }) {}

// Good for one call: get() leaves the future without a result.
FileMap BackgroundScan::wait() { return result_.get(); }

}  // namespace launcher::downloader
