#include "base/blocking_pool.hpp"

#include <algorithm>

namespace launcher {

BlockingPool::BlockingPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

BlockingPool::~BlockingPool() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void BlockingPool::enqueue(std::function<void()> job) {
  {
    const MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void BlockingPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      const MutexLock lock(mutex_);
      while (!stopping_ && jobs_.empty()) ready_.wait(mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

BlockingPool& blocking_pool() {
  // Enough threads to keep every core digesting while others wait on the disk. Never destroyed:
  // detached command tasks may still submit work while the process exits.
  static auto* pool = new BlockingPool(
      std::max<std::size_t>(8, std::size_t{2} * std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace launcher
