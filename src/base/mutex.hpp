#pragma once

#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.hpp"

namespace launcher {

// std::mutex as a capability the thread-safety analysis knows (libstdc++'s is not annotated).
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  [[nodiscard]] bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() RELEASE() { mutex_.unlock(); }

 private:
  Mutex& mutex_;
};

// A condition variable for Mutex. wait() is called with the mutex held and returns with it held;
// callers loop on their condition in the locked scope, where the analysis can see it.
// std::condition_variable on the Mutex's own std::mutex: condition_variable_any would put a mutex
// of its own and a shared_ptr in every wait and notification, paid on each piece a transfer or
// an extraction hands to its worker thread.
class CondVar {
 public:
  void wait(Mutex& mutex) REQUIRES(mutex) {
    Adopted held(mutex);
    condition_.wait(held.lock);
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline)
      REQUIRES(mutex) {
    Adopted held(mutex);
    return condition_.wait_until(held.lock, deadline);
  }
  void notify_one() { condition_.notify_one(); }
  void notify_all() { condition_.notify_all(); }

 private:
  // The caller's lock lent to the wait, and left held for the caller's scope to release.
  struct Adopted {
    explicit Adopted(Mutex& mutex) : lock(mutex.mutex_, std::adopt_lock) {}
    Adopted(const Adopted&) = delete;
    Adopted& operator=(const Adopted&) = delete;
    ~Adopted() { lock.release(); }
    std::unique_lock<std::mutex> lock;
  };

  std::condition_variable condition_;
};

}  // namespace launcher
