#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// The scan of what a writer (an extraction) places under `dir`, taken while it writes: each file
// is read back from disk and digested once it is closed, on a thread of the lowest priority, so
// that the digests take little more than the processor time the writing leaves idle. finish()
// digests what is still waiting on every core. What counts for a path is what its last placement
// left; a path where the writer put something other than a file (a link) has no digest, as in the
// scan.
class WrittenDigests {
 public:
  explicit WrittenDigests(std::filesystem::path dir);
  WrittenDigests(const WrittenDigests&) = delete;
  WrittenDigests& operator=(const WrittenDigests&) = delete;
  ~WrittenDigests();

  // `path`, relative to `dir` and through no link, is a regular file the writer has closed.
  void file_written(std::string_view path) { place(path, true); }
  // Something other than a regular file is now at `path`.
  void replaced(std::string_view path) { place(path, false); }

  // Once the writer is done: the size and MD5 of every path whose last placement was a file
  // that could be read whole, under the scan's keys; none when a path placed is not its own key
  // (then only a scan can tell). Call once. Must not be called from a job of blocking_pool().
  std::optional<FileMap> finish();

 private:
  struct Placement {
    std::string path;
    bool file = false;
    std::optional<ManifestEntry> digest;
  };

  void place(std::string_view path, bool file);
  void run();
  // Digests the files among `batch` on this thread, ending at its next file once next_ is put
  // past the batch.
  void digest_here(const std::vector<Placement*>& batch);

  const std::filesystem::path dir_;
  Mutex mutex_;
  CondVar changed_;
  // A deque: the thread digests the placements it took while new ones are added.
  std::deque<Placement> placements_ GUARDED_BY(mutex_);
  std::size_t looked_at_ GUARDED_BY(mutex_) = 0;  // placements run() has gone past
  std::size_t waiting_ GUARDED_BY(mutex_) = 0;    // files after it
  bool digesting_ GUARDED_BY(mutex_) = false;
  bool finishing_ GUARDED_BY(mutex_) = false;
  std::atomic<std::size_t> next_{0};  // the next file of the batch in hand
  std::thread thread_;
};

}  // namespace launcher::downloader
