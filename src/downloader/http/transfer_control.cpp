#include "downloader/http/transfer_control.hpp"

namespace launcher::downloader {

void TransferControl::pause() {
  const MutexLock lock(mutex_);
  if (!paused_) announced_ = false;
  paused_ = true;
}

void TransferControl::resume() {
  {
    const MutexLock lock(mutex_);
    paused_ = false;
  }
  resumed_.notify_all();
}

bool TransferControl::paused() const {
  const MutexLock lock(mutex_);
  return paused_;
}

void TransferControl::set_speed_limit(std::uint64_t bytes_per_second) {
  const MutexLock lock(mutex_);
  speed_limit_ = bytes_per_second;
}

std::uint64_t TransferControl::speed_limit() const {
  const MutexLock lock(mutex_);
  return speed_limit_;
}

void TransferControl::wait_while_paused(const std::function<void()>& on_paused) {
  bool announce = false;
  {
    const MutexLock lock(mutex_);
    if (!paused_) return;
    announce = !announced_;
    announced_ = true;
  }
  // Announced outside the lock: the announcement reaches the page, which may answer with a
  // resume at once.
  if (announce && on_paused) on_paused();
  const MutexLock lock(mutex_);
  while (paused_) resumed_.wait(mutex_);
}

}  // namespace launcher::downloader
