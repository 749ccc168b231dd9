#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace launcher::cli {

// The rate of a transfer over its last few seconds, for the time left: the rate the events
// carry is averaged since the start and lags behind a link that changed speed.
class RecentRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds WINDOW{5000};
  static constexpr std::chrono::milliseconds MIN_SPAN{2000};

  // `done` bytes at `at`; a count that went back starts a new history.
  void add(Clock::time_point at, std::uint64_t done);
  void reset() { samples_.clear(); }

  // Seconds until `total` at the recent rate; nothing while it is not known yet.
  std::optional<double> seconds_left(std::uint64_t total) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t done;
  };
  std::deque<Sample> samples_;
};

// 42.3 -> "43 s left", 150 -> "3 min left", 3900 -> "1 h 5 min left"; rounded up.
std::string time_left_text(double seconds);

}  // namespace launcher::cli
