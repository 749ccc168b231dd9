/*
 * A worker thread sleeps until a deadline kept under the mutex; touch() sets it anew, cancel()
 * clears it, and the destructor clears it and stops the thread.
 */
#include "plugins/store/debouncer.hpp"

namespace launcher::plugins::store {

Debouncer::Debouncer(std::chrono::milliseconds delay, std::function<void()> action)
    : delay_(delay), action_(std::move(action)), thread_([this] { work(); }) {}

Debouncer::~Debouncer() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
    due_.reset();
  }
  wake_.notify_all();
  thread_.join();
}

void Debouncer::touch() {
  {
    const MutexLock lock(mutex_);
    due_ = Clock::now() + delay_;
  }
  wake_.notify_all();
}

void Debouncer::cancel() {
  const MutexLock lock(mutex_);
  // No wake-up is needed: a worker still waiting for the old deadline finds none and goes back to
  // sleep.
  due_.reset();
}

void Debouncer::work() {
  for (;;) {
    {
      const MutexLock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        if (!due_) {
          wake_.wait(mutex_);
          continue;
        }
        const auto due = *due_;
        if (Clock::now() < due) {
          wake_.wait_until(mutex_, due);
          continue;  // a later touch may have moved the deadline
        }
        due_.reset();
        break;
      }
    }
    // Runs without the lock, so the action itself may call touch() or cancel().
    action_();
  }
}

}  // namespace launcher::plugins::store
