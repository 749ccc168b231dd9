#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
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
  // A link is now at `path`, in place of whatever was there.
  void link_placed(std::string_view path) { place(path, false); }

  // Once the writer is done: the size and MD5 of every path whose last placement was a file,
  // under the scan's keys. None where only a scan can tell what it would find: a file that
  // could not be read whole, a placed path that is not its own key or that the listing of `dir`
  // does not show under that name (a file system that folds case), a key two listed files share,
  // or one file placed under two paths (hard links, folded case). Call once. Must not be called
  // from a job of blocking_pool().
  std::optional<FileMap> finish();

 private:
  struct Placement {
    std::string path;
    bool file = false;
    std::optional<ManifestEntry> digest;
  };

  void place(std::string_view path, bool file);
  // What a listing of dir_ shows under each name and under each scan key.
  struct Listed {
    int count = 0;
    ino_t inode = 0;
  };
  using Listing = std::map<std::string, Listed, std::less<>>;
  Listing list() const;
  // Whether the file system folds case in dir_, as seen at a file placed there; true when no
  // placed name tells.
  bool folds_case() const;
  // Whether the listing shows each of `files` under the name it was placed at, alone under its
  // key, and each as a file of its own (see finish()).
  static bool listed_as_placed(const FileMap& files, const Listing& listed);
  void run();
  // Digests the files among `batch` on this thread; ends at its next block once next_ is put at
  // ABANDON_LANES.
  void digest_here(const std::vector<Placement*>& batch);

  const std::filesystem::path dir_;
  const bool fresh_;  // dir_ was not there before the writer began
  mutable Mutex mutex_;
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
