/*
 * Turns download reports into a text bar. Each report passes through update(), which feeds the
 * recent rate for the time left, formats the line and either redraws it in place or prints it now
 * and then. The last phase, total and tenth carry over from one report to the next, and finish()
 * closes a line left open. The class takes no lock, so callers must keep calls from overlapping.
 */
#include "cli/progress_view.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace launcher::cli {

std::string progress_line(const DownloadProgress& progress, int bar_width,
                          std::optional<double> seconds_left) {
  // An unknown total counts as full, which also avoids a division by zero. The cap at 1 keeps the
  // count of dots below from going negative.
  const double fraction = progress.total > 0
                              ? std::min(1.0, static_cast<double>(progress.received) /
                                                  static_cast<double>(progress.total))
                              : 1.0;
  // With 50 of 200 bytes and a width of 30, 7.5 rounds to 8 marks and 22 dots.
  const int filled = static_cast<int>(std::lround(fraction * bar_width));
  std::string line =
      fmt::format("{:<6} [{}{}] {:5.1f}%  {} / {}  {}/s", progress.phase,
                  std::string(static_cast<std::size_t>(filled), '#'),
                  std::string(static_cast<std::size_t>(bar_width - filled), '.'), fraction * 100.0,
                  human_bytes(static_cast<double>(progress.received)),
                  human_bytes(static_cast<double>(progress.total)), human_bytes(progress.speed));
  if (seconds_left) line += "  " + time_left_text(*seconds_left);
  return line;
}

ProgressView::ProgressView(std::FILE* out) : out_(out), tty_(isatty(fileno(out)) == 1) {}

void ProgressView::update(const DownloadProgress& progress) {
  if (progress.total == 0) return;  // the "already current" report has nothing to draw
  // Byte counts of another phase or file must not mix into the rate.
  if (progress.phase != last_phase_ || progress.total != last_total_) rate_.reset();
  last_total_ = progress.total;
  rate_.add(RecentRate::Clock::now(), progress.received);
  const std::string line = progress_line(progress, 30, rate_.seconds_left(progress.total));
  if (tty_) {
    // Leaves the bar of the previous phase on screen and starts the next one below it.
    if (open_line_ && progress.phase != last_phase_) std::fputc('\n', out_);
    // The carriage return goes back to the line start, and the escape sequence clears what a
    // longer earlier line left behind.
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    open_line_ = true;
  } else {
    // Integer division gives the tenth: 37 of 100 bytes is 3, so further reports up to 39 print
    // nothing in the same phase.
    const int tenth = static_cast<int>(10 * progress.received / progress.total);
    if (progress.phase == last_phase_ && tenth == last_tenth_) return;
    last_tenth_ = tenth;
    std::fprintf(out_, "%s\n", line.c_str());
  }
  last_phase_ = progress.phase;
  std::fflush(out_);
}

void ProgressView::finish() {
  if (open_line_) std::fputc('\n', out_);
  open_line_ = false;
  std::fflush(out_);
}

}  // namespace launcher::cli
