#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/events.hpp"
#include "base/text.hpp"
#include "cli/recent_rate.hpp"

namespace launcher::cli {

// One line of the terminal progress bar: phase, bar, percent, bytes, speed and, once known, the
// time left.
std::string progress_line(const DownloadProgress& progress, int bar_width = 30,
                          std::optional<double> seconds_left = std::nullopt);

// Draws download progress on a terminal: redrawn in place on a TTY, otherwise one line per
// tenth of the transfer so logs stay short.
class ProgressView {
 public:
  explicit ProgressView(std::FILE* out);
  void update(const DownloadProgress& progress);
  void finish();  // ends an in-place line

 private:
  std::FILE* out_;
  bool tty_;
  bool open_line_ = false;
  std::string last_phase_;
  int last_tenth_ = -1;
  std::uint64_t last_total_ = 0;
  RecentRate rate_;
};

}  // namespace launcher::cli
