#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/mutex.hpp"

namespace launcher::downloader {

// The player's hold on the transfers of a synchronisation: a pause and a speed limit, shared by
// every transfer that runs or will run. A pause ends the transfers at their next piece (the
// connection closes, the bytes stay for a range request); the code that runs them waits here
// for the resume and starts them again. The limit is read as each transfer starts.
class TransferControl {
 public:
  void pause();
  void resume();
  bool paused() const;

  // Bytes per second, 0 for none.
  void set_speed_limit(std::uint64_t bytes_per_second);
  std::uint64_t speed_limit() const;

  // Returns at once when not paused. Otherwise the first waiter of this pause calls
  // `on_paused` (so a pause is announced once, however many transfers it stopped), and every
  // waiter blocks until the resume.
  void wait_while_paused(const std::function<void()>& on_paused);

 private:
  mutable Mutex mutex_;
  CondVar resumed_;
  bool paused_ GUARDED_BY(mutex_) = false;
  bool announced_ GUARDED_BY(mutex_) = false;
  std::uint64_t speed_limit_ GUARDED_BY(mutex_) = 0;
};

// The error of a transfer that ended because of a pause.
inline constexpr std::string_view TRANSFER_PAUSED = "paused";

inline bool is_pause(std::string_view error) { return error == TRANSFER_PAUSED; }

}  // namespace launcher::downloader
