#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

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
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Clock::time_point> due_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace launcher::plugins::store
