/*
 * Keeps recent byte counts with their times and estimates the time left from the oldest and the
 * newest of them. A separate function puts such an estimate into words.
 */
#include "cli/recent_rate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace launcher::cli {

void RecentRate::add(Clock::time_point at, std::uint64_t done) {
  // The counts are unsigned, so a difference across a drop would wrap to a huge number.
  if (!samples_.empty() && (done < samples_.back().done || at < samples_.back().at)) {
    samples_.clear();
  }
  samples_.push_back({at, done});
  // The newest sample older than the window stays, so the span covers the whole window.
  while (samples_.size() > 1 && samples_[1].at <= at - WINDOW) samples_.pop_front();
}

std::optional<double> RecentRate::seconds_left(std::uint64_t total) const {
  if (samples_.size() < 2) return std::nullopt;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const auto span = last.at - first.at;
  // Too short a span gives no estimate, nor does a transfer that stands still or has reached its
  // total. Past this check the rate is above zero.
  if (span < MIN_SPAN || last.done <= first.done || total <= last.done) return std::nullopt;
  const double rate =
      static_cast<double>(last.done - first.done) / std::chrono::duration<double>(span).count();
  // With 10 MB received over 5 s the rate is 2 MB/s, so 30 MB more take 15 s.
  return static_cast<double>(total - last.done) / rate;
}

std::string time_left_text(double seconds) {
  if (seconds < 60) {
    // The lower bound of 1 avoids showing "0 s left".
    return fmt::format("{} s left", std::max(1LL, static_cast<long long>(std::ceil(seconds))));
  }
  // Rounding up comes before the split into hours, so 3541 s becomes 60 minutes and shows as "1 h
  // left".
  const auto minutes = static_cast<long long>(std::ceil(seconds / 60));
  if (minutes < 60) return fmt::format("{} min left", minutes);
  if (minutes % 60 == 0) return fmt::format("{} h left", minutes / 60);
  return fmt::format("{} h {} min left", minutes / 60, minutes % 60);
}

}  // namespace launcher::cli
