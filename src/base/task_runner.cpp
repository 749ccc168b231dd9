/*
 * Counts running tasks under a mutex, since their detached threads cannot be joined.
 */
#include "base/task_runner.hpp"

#include <thread>

namespace launcher {

TaskRunner::~TaskRunner() { wait_idle(); }

void TaskRunner::spawn(std::function<void()> task) {
  {
    // Counted before the thread starts, so a wait_idle() right after spawn() cannot miss the task.
    const MutexLock lock(mutex_);
    ++running_;
  }
  std::thread([this, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // release captured state before reporting the task as ended
    // Held through the notification, so a waiting destructor cannot finish while `idle_` is in
    // use.
    const MutexLock lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void TaskRunner::wait_idle() {
  const MutexLock lock(mutex_);
  while (running_ != 0) idle_.wait(mutex_);
}

}  // namespace launcher
