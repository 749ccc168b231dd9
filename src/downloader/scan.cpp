#include "downloader/scan.hpp"

#include <future>
#include <memory>
#include <optional>
#include <semaphore>
#include <system_error>
#include <utility>
#include <vector>

#include "downloader/file_walk.hpp"
#include "downloader/hash_file.hpp"

namespace launcher::downloader {
namespace {

using Permits = std::counting_semaphore<SCAN_CONCURRENCY>;
using Digest = std::function<Result<std::string>(const std::filesystem::path&)>;

struct Listed {
  std::filesystem::path path;
  std::string key;
};

// Gives a digest permit back however the job ends.
class PermitHold {
 public:
  explicit PermitHold(Permits& permits) : permits_(permits) {}
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;
  ~PermitHold() { permits_.release(); }

 private:
  Permits& permits_;
};

std::optional<std::pair<std::string, ManifestEntry>> digest_one(const Digest& digest, Listed file) {
  auto hash = digest(file.path);
  if (!hash) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file.path, ec);
  return std::pair{std::move(file.key), ManifestEntry{ec ? 0 : size, std::move(*hash)}};
}

}  // namespace

FileMap read_local_files(const std::filesystem::path& dir) {
  return read_local_files(dir, {blocking_pool(), &hash_file});
}

FileMap read_local_files(const std::filesystem::path& dir, const ScanEnvironment& environment) {
  // The whole list first: digests start only once the walk is done.
  std::vector<Listed> listed;
  walk_regular_files(dir, [&](const std::filesystem::path& path) {
    std::string key = relative_key(dir, path);
    if (!is_hdmap_path(key)) listed.push_back({path, std::move(key)});
  });

  // Shared with the jobs, which may outlive this call if it is left by an exception.
  auto permits = std::make_shared<Permits>(static_cast<std::ptrdiff_t>(SCAN_CONCURRENCY));
  auto digest = std::make_shared<const Digest>(environment.digest);
  std::vector<std::future<std::optional<std::pair<std::string, ManifestEntry>>>> jobs;
  jobs.reserve(listed.size());
  for (Listed& file : listed) {
    permits->acquire();
    jobs.push_back(environment.pool.submit([permits, digest, file = std::move(file)]() mutable {
      const PermitHold hold(*permits);
      return digest_one(*digest, std::move(file));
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

}  // namespace launcher::downloader
