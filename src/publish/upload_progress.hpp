#pragma once

#include <cstdint>

#include "base/mutex.hpp"
#include "publish/publish_progress.hpp"

namespace launcher::publish {

// The progress of an upload, told from the threads that send: bytes as each object or part is
// stored, files as each object is complete.
class UploadProgress {
 public:
  UploadProgress(ProgressSink sink, std::size_t files, std::uint64_t bytes)
      : sink_(std::move(sink)) {
    const MutexLock lock(mutex_);
    done_.files_total = files;
    done_.bytes_total = bytes;
  }

  void add(std::uint64_t bytes, std::size_t files) {
    const MutexLock lock(mutex_);
    done_.bytes_done += bytes;
    done_.files_done += files;
    if (sink_) sink_(done_);
  }

 private:
  ProgressSink sink_;
  Mutex mutex_;
  PublishProgress done_ GUARDED_BY(mutex_);
};

}  // namespace launcher::publish
