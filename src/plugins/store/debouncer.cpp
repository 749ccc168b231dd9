#include "plugins/store/debouncer.hpp"

namespace launcher::plugins::store {

Debouncer::Debouncer(std::chrono::milliseconds delay, std::function<void()> action)
    : delay_(delay), action_(std::move(action)), thread_([this] { work(); }) {}

Debouncer::~Debouncer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    due_.reset();
  }
  wake_.notify_all();
  thread_.join();
}

void Debouncer::touch() {
  {
    const std::lock_guard lock(mutex_);
    due_ = Clock::now() + delay_;
  }
  wake_.notify_all();
}

void Debouncer::cancel() {
  const std::lock_guard lock(mutex_);
  due_.reset();
}

void Debouncer::work() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!due_) {
      wake_.wait(lock);
      continue;
    }
    const auto due = *due_;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;  // a later touch may have moved the deadline
    }
    due_.reset();
    lock.unlock();
    action_();
    lock.lock();
  }
}

}  // namespace launcher::plugins::store
