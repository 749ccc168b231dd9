/*
 * Sums the bytes of parallel transfers under one mutex and emits an event when the sum passes the
 * highest reported so far.
 */
#include "downloader/hdmap/hdmap_progress.hpp"

#include <numeric>
#include <string>

#include "base/events.hpp"

namespace launcher::downloader {

HdmapProgress::HdmapProgress(AppHandle& app, std::uint64_t total_bytes, std::size_t transfers)
    : app_(app), total_(total_bytes), running_(transfers, 0) {}

void HdmapProgress::received(std::size_t slot, std::uint64_t received) {
  const MutexLock lock(mutex_);
  running_.at(slot) = received;
  report_if_grown();
}

void HdmapProgress::finished(std::size_t slot, std::uint64_t size) {
  const MutexLock lock(mutex_);
  // The file's bytes move from the slot to finished_ under one lock. With 90 of 100 bytes
  // received, the slot drops to 0 and finished_ gains 100, so the sum rises by 10.
  running_.at(slot) = 0;
  finished_ += size;
  report_if_grown();
}

void HdmapProgress::report_if_grown() {
  const std::uint64_t now = std::accumulate(running_.begin(), running_.end(), finished_);
  if (now <= reported_) return;
  reported_ = now;
  // Under the lock, so the page receives the reports in the order of their sums.
  emit_event(app_, EVENT_DOWNLOAD_PROGRESS,
             DownloadProgress{now, total_, average_speed(now, clock_.elapsed_seconds()),
                              std::string(PHASE_HDMAP)});
}

}  // namespace launcher::downloader
