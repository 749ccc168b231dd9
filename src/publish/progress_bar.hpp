#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "publish/publish_progress.hpp"

namespace launcher::publish {

// One line of the bar: files and bytes done, the rate so far and the time left at that rate.
std::string progress_bar_line(const PublishProgress& progress, double seconds, int bar_width = 24);

// Draws a publication's progress in place on a terminal, at most ten times a second, and ends
// the line when done. Not on a terminal it draws nothing, so logs and pipes stay clean.
class ProgressBar {
 public:
  explicit ProgressBar(std::FILE* out);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  bool active() const { return tty_; }
  void update(const PublishProgress& progress);
  // Ends the line drawn, so what follows starts on a line of its own.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;

  std::FILE* out_;
  bool tty_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_{};
};

}  // namespace launcher::publish
