#pragma once

#include <chrono>
#include <cstdint>

namespace launcher::downloader {

// A transfer reports progress once more than 65535 bytes have arrived since its last report, and
// when the count reaches the expected total, so a fast download cannot flood the page.
class ProgressThrottle {
 public:
  static constexpr std::uint64_t STEP = 65535;

  // True when `received` deserves an event; the count is then remembered as reported.
  bool due(std::uint64_t received, std::uint64_t expected) {
    if (received - last_reported_ > STEP || received == expected) {
      last_reported_ = received;
      return true;
    }
    return false;
  }

 private:
  std::uint64_t last_reported_ = 0;
};

// Seconds since a transfer started, from a monotonic clock.
class TransferClock {
 public:
  double elapsed_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace launcher::downloader
