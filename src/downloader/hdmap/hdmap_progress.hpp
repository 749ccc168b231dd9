#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/app_handle.hpp"
#include "base/mutex.hpp"
#include "downloader/http/progress_throttle.hpp"

namespace launcher::downloader {

// The HD map run's "download-progress" over several transfers at once: the sizes of the files
// already done plus what each running transfer has brought so far. A report goes out only when
// that sum grew, so a file that starts again after a failed attempt never moves the bar back.
class HdmapProgress {
 public:
  HdmapProgress(AppHandle& app, std::uint64_t total_bytes, std::size_t transfers);

  // Transfer `slot` has brought `received` bytes of its current file.
  void received(std::size_t slot, std::uint64_t received);
  // Transfer `slot` finished a file of `size` bytes and has none running.
  void finished(std::size_t slot, std::uint64_t size);

 private:
  void report_if_grown() REQUIRES(mutex_);

  AppHandle& app_;
  const std::uint64_t total_;
  const TransferClock clock_;
  Mutex mutex_;
  std::uint64_t finished_ GUARDED_BY(mutex_) = 0;
  std::vector<std::uint64_t> running_ GUARDED_BY(mutex_);
  std::uint64_t reported_ GUARDED_BY(mutex_) = 0;
};

}  // namespace launcher::downloader
