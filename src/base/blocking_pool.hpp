#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/mutex.hpp"

namespace launcher {

// A fixed set of threads for blocking work (file reads, digests, extraction), separate from
// the command tasks. Jobs must not wait on other jobs of the same pool.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  template <class F>
  auto submit(F job) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(job));
    std::future<R> result = packaged->get_future();
    enqueue([packaged] { (*packaged)(); });
    return result;
  }

  std::size_t size() const { return workers_.size(); }

 private:
  void enqueue(std::function<void()> job);
  void work();

  Mutex mutex_;
  CondVar ready_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;
};

// The process-wide pool, created on first use.
BlockingPool& blocking_pool();

}  // namespace launcher
