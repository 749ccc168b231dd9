#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.hpp"
#include "base/result.hpp"

namespace launcher::downloader {

// Runs `job(index, slot, stop)` for every index below `count` on up to `width` threads; each
// thread (its `slot`, from 0) takes the next index as soon as its job is done. After a job
// fails no further job starts, but those already running finish, so what they did is kept; the
// first error is the result once every thread has ended. A stop asked through `stop` reaches
// every running job and starts nothing more.
template <class Job>
[[nodiscard]] Status run_in_parallel(std::size_t count, std::size_t width, Job job,
                                     std::stop_token stop = {}) {
  Mutex mutex;
  std::size_t next = 0;
  std::optional<std::string> first_error;

  const auto work = [&](std::size_t slot) {
    for (;;) {
      std::size_t index = 0;
      {
        const MutexLock lock(mutex);
        if (next == count || first_error || stop.stop_requested()) return;
        index = next++;
      }
      Status done = job(index, slot, stop);
      if (!done) {
        const MutexLock lock(mutex);
        if (!first_error) first_error = std::move(done.error());
        return;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    const std::size_t threads_wanted = std::min(width, count);
    threads.reserve(threads_wanted);
    for (std::size_t slot = 0; slot < threads_wanted; ++slot) threads.emplace_back(work, slot);
  }  // joined here
  if (first_error) return fail(std::move(*first_error));
  return {};
}

}  // namespace launcher::downloader
