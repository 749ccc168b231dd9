#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "base/mutex.hpp"

namespace launcher::plugins::store {

// Runs an action on its own thread `delay` after the latest touch(): a burst of touches ends
// in one run. The action never runs concurrently with itself.
class Debouncer {
 public:
  Debouncer(std::chrono::milliseconds delay, std::function<void()> action);
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;
  // Drops a pending run.
  ~Debouncer();

  void touch();
  // Drops a pending run, if any.
  void cancel();

 private:
  void work();

  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds delay_;
  std::function<void()> action_;
  Mutex mutex_;
  CondVar wake_;
  std::optional<Clock::time_point> due_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace launcher::plugins::store
