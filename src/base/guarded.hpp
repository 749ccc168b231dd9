#pragma once

#include <optional>
#include <utility>

#include "base/mutex.hpp"

namespace launcher {

// A value that can only be reached while its mutex is held: lock() (or try_lock()) hands out an
// Access that holds the mutex for its lifetime and is the only way to the value.
template <class T>
class Guarded {
 public:
  class Access {
   public:
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    Access(Access&& other) noexcept : guarded_(std::exchange(other.guarded_, nullptr)) {}
    Access& operator=(Access&&) = delete;
    ~Access() NO_THREAD_SAFETY_ANALYSIS {
      if (guarded_ != nullptr) guarded_->mutex_.unlock();
    }

    // An Access exists only while it holds the mutex, which the analysis cannot follow.
    T& operator*() const NO_THREAD_SAFETY_ANALYSIS { return guarded_->value_; }
    T* operator->() const NO_THREAD_SAFETY_ANALYSIS { return &guarded_->value_; }

   private:
    friend class Guarded;
    // Takes over a mutex the caller has locked.
    explicit Access(Guarded& guarded) : guarded_(&guarded) {}
    Guarded* guarded_;
  };

  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the mutex.
  [[nodiscard]] Access lock() NO_THREAD_SAFETY_ANALYSIS {
    mutex_.lock();
    return Access(*this);
  }

  // Empty when another thread holds the mutex at this instant.
  [[nodiscard]] std::optional<Access> try_lock() NO_THREAD_SAFETY_ANALYSIS {
    if (!mutex_.try_lock()) return std::nullopt;
    return std::optional<Access>(Access(*this));
  }

 private:
  Mutex mutex_;
  T value_ GUARDED_BY(mutex_){};
};

}  // namespace launcher
