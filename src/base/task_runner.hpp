#pragma once

#include <cstddef>
#include <functional>

#include "base/mutex.hpp"

namespace launcher {

// Runs every command task on its own thread, so a command that waits (for a lock, a transfer,
// the blocking pool) never holds up another. Tasks are few and long-lived (one per page call),
// which makes a thread each the simplest sound choice.
class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  // Starts `task` at once. An exception escaping it is swallowed; tasks answer their own errors.
  void spawn(std::function<void()> task);

  // Blocks until every task started so far has ended.
  void wait_idle();

 private:
  Mutex mutex_;
  CondVar idle_;
  std::size_t running_ GUARDED_BY(mutex_) = 0;
};

}  // namespace launcher
