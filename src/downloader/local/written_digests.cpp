#include "downloader/local/written_digests.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <map>
#include <set>
#include <utility>

#include "downloader/digest/md5_lanes.hpp"
#include "downloader/local/file_walk.hpp"
#include "downloader/local/lane_digests.hpp"
#include "downloader/local/scan.hpp"

namespace launcher::downloader {
namespace {

constexpr int LOWEST_PRIORITY = 19;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t lanes() {
  const auto& kernels = supported_lane_kernels();
  return kernels.empty() ? 1 : kernels.front().lanes;
}

}  // namespace

WrittenDigests::WrittenDigests(std::filesystem::path dir)
    : dir_(std::move(dir)), fresh_(!present(dir_)), thread_([this] { run(); }) {}

WrittenDigests::~WrittenDigests() {
  {
    const MutexLock lock(mutex_);
    finishing_ = true;
    next_ = ABANDON_LANES;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WrittenDigests::place(std::string_view path, bool file) {
  bool wake = false;
  {
    const MutexLock lock(mutex_);
    placements_.push_back({std::string(path), file, std::nullopt});
    if (file) ++waiting_;
    // Enough waiting to fill the lanes: a batch of one or two files would leave most idle.
    wake = !digesting_ && waiting_ >= lanes();
  }
  if (wake) changed_.notify_all();
}

void WrittenDigests::run() {
  // Without a lane kernel, finish() digests everything as the scan would.
  if (supported_lane_kernels().empty()) return;
  // Little more than what the writing leaves idle; finish() digests the rest at the normal
  // priority. (Not SCHED_IDLE: another busy program could starve the thread for good.)
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), LOWEST_PRIORITY);
  const std::size_t batch_size = 4 * lanes();
  for (;;) {
    std::vector<Placement*> batch;
    {
      const MutexLock lock(mutex_);
      while (!finishing_ && waiting_ < lanes()) changed_.wait(mutex_);
      if (finishing_) return;
      for (; looked_at_ < placements_.size() && batch.size() < batch_size; ++looked_at_) {
        Placement& placement = placements_[looked_at_];
        if (!placement.file) continue;
        batch.push_back(&placement);
        --waiting_;
      }
      digesting_ = true;
      next_ = 0;
    }
    try {
      digest_here(batch);
    } catch (...) {
      // What it left without a digest is finish()'s, as when a batch is abandoned.
    }
    {
      const MutexLock lock(mutex_);
      digesting_ = false;
    }
    changed_.notify_all();
  }
}

void WrittenDigests::digest_here(const std::vector<Placement*>& batch) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(batch.size());
  for (const Placement* placement : batch) paths.push_back(dir_ / placement->path);
  std::vector<std::optional<ManifestEntry>> results(paths.size());
  digest_files_in_lanes(supported_lane_kernels().front(), paths, next_, results);
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->digest = std::move(results[i]);
}

std::optional<FileMap> WrittenDigests::finish() {
  {
    const MutexLock lock(mutex_);
    finishing_ = true;
    // The batch in hand ends at its next block, whatever the thread's share of the processor;
    // what it left undone is digested here.
    next_ = ABANDON_LANES;
  }
  changed_.notify_all();
  thread_.join();
  // A folder the writer made holds only what it placed (nothing left before, no hard link), and
  // folds case everywhere or nowhere: it needs no listing where case does not fold. The listing
  // goes on beside the last digests: it waits on the file system, they on the processor.
  std::future<Listing> listing;
  if (!fresh_ || folds_case()) {
    listing = std::async(std::launch::async, [this] { return list(); });
  }

  std::vector<Placement*> rest;
  {
    const MutexLock lock(mutex_);
    for (Placement& placement : placements_) {
      if (placement.file && !placement.digest) rest.push_back(&placement);
    }
  }
  std::vector<std::filesystem::path> paths;
  paths.reserve(rest.size());
  for (const Placement* placement : rest) paths.push_back(dir_ / placement->path);
  std::vector<std::optional<ManifestEntry>> results = digest_files(paths);
  for (std::size_t i = 0; i < rest.size(); ++i) rest[i]->digest = std::move(results[i]);

  FileMap files;
  {
    const MutexLock lock(mutex_);
    for (Placement& placement : placements_) {
      // The scan's key would differ (a backslash, bytes that are not UTF-8).
      if (relative_key(dir_, dir_ / placement.path) != placement.path) return std::nullopt;
      if (placement.digest) {
        files.insert_or_assign(placement.path, std::move(*placement.digest));
      } else if (placement.file) {
        return std::nullopt;  // unreadable, or gone: what the scan makes of it is the scan's
      } else {
        files.erase(placement.path);
      }
    }
  }
  if (listing.valid() && !listed_as_placed(files, listing.get())) return std::nullopt;
  return files;
}

bool WrittenDigests::folds_case() const {
  std::string placed;
  {
    const MutexLock lock(mutex_);
    for (const Placement& placement : placements_) {
      if (placement.file && std::ranges::any_of(placement.path, is_ascii_letter)) {
        placed = placement.path;
        break;
      }
    }
  }
  if (placed.empty()) return true;  // nothing to tell by
  std::string swapped = placed;
  for (char& c : swapped) {
    if (is_ascii_letter(c)) c = static_cast<char>(c ^ 0x20);
  }
  struct stat as_placed {};
  struct stat as_swapped {};
  if (::lstat((dir_ / placed).c_str(), &as_placed) != 0) return true;
  if (::lstat((dir_ / swapped).c_str(), &as_swapped) != 0) return errno != ENOENT;
  return as_placed.st_dev == as_swapped.st_dev && as_placed.st_ino == as_swapped.st_ino;
}

WrittenDigests::Listing WrittenDigests::list() const {
  Listing listed;
  const std::string& base = dir_.native();
  const std::size_t skip = base.size() + (base.ends_with('/') ? 0 : 1);
  walk_regular_files(dir_, [&](const std::filesystem::path& path, ino_t inode) {
    const std::string_view relative = std::string_view(path.native()).substr(skip);
    Listed& as_placed = listed[std::string(relative)];
    ++as_placed.count;
    as_placed.inode = inode;
    if (std::string key = relative_key(dir_, path); key != relative) ++listed[key].count;
  });
  return listed;
}

bool WrittenDigests::listed_as_placed(const FileMap& files, const Listing& listed) {
  // Each file once: two paths to one file (hard links, folded case) saw one write after the
  // other, and the first digest may be of the content before the second.
  std::set<ino_t> seen;
  for (const auto& [path, entry] : files) {
    const auto found = listed.find(path);
    if (found == listed.end() || found->second.count != 1) return false;
    if (!seen.insert(found->second.inode).second) return false;
  }
  return true;
}

}  // namespace launcher::downloader
