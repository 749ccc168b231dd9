#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.hpp"

namespace launcher {

// A process-wide value built on first use. Concurrent first calls build it once; a failed build
// stores nothing, so the next call tries again; once built, reads take no lock.
template <class T>
class BuiltOnce {
 public:
  // Returns a copy of the value, building it with `build` (returning Result<T>) if needed.
  template <class Build>
  [[nodiscard]] Result<T> get(Build&& build) {
    // The value is written before the release store and never again, so after the acquire load
    // it reads without the lock.
    if (ready_.load(std::memory_order_acquire) && value_) return *value_;
    const std::lock_guard lock(mutex_);
    if (value_) return *value_;
    Result<T> built = std::forward<Build>(build)();
    if (!built) return built;
    value_.emplace(std::move(*built));
    ready_.store(true, std::memory_order_release);
    return *value_;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace launcher
