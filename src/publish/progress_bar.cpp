/*
 * Draws a one-line progress bar that is rewritten in place on a terminal. update limits how often
 * it draws and has progress_bar_line build the text; finish, also run by the destructor, ends the
 * line once if anything was drawn.
 */
#include "publish/progress_bar.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace launcher::publish {
namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

// Minutes are not split into hours: 125.4 seconds give "2:05" and 3725 give "62:05".
std::string minutes_seconds(double seconds) {
  const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace

std::string progress_bar_line(const PublishProgress& progress, double seconds, int bar_width) {
  const double total = static_cast<double>(progress.bytes_total);
  const double done = static_cast<double>(progress.bytes_done);
  double fraction = 1.0;
  // Without bytes to count, the share of files decides, and with no files either the bar is full.
  if (progress.bytes_total > 0) {
    fraction = std::min(1.0, done / total);
  } else if (progress.files_total > 0) {
    fraction = static_cast<double>(progress.files_done) / static_cast<double>(progress.files_total);
  }
  const int filled = static_cast<int>(std::lround(fraction * bar_width));
  // The rate is the average since the start: 50 of 200 bytes in 10 seconds is 5 a second, leaving
  // 150 / 5 = "0:30".
  const double rate = seconds > 0 ? done / seconds : 0.0;
  const std::string left =
      rate > 0 ? minutes_seconds((total - done) / rate) + " left" : "--:-- left";
  return fmt::format(
      "[{}{}] {}/{} files  {} / {}  {}/s  {}", std::string(static_cast<std::size_t>(filled), '#'),
      std::string(static_cast<std::size_t>(bar_width - filled), '.'), progress.files_done,
      progress.files_total, human_bytes(done), human_bytes(total), human_bytes(rate), left);
}

ProgressBar::ProgressBar(std::FILE* out) : out_(out), tty_(isatty(fileno(out)) == 1) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::finish() {
  if (!drawn_) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
}

void ProgressBar::update(const PublishProgress& progress) {
  if (!tty_) return;
  const auto now = Clock::now();
  const bool last = progress.files_done == progress.files_total;
  // The final update skips the time limit, so the finished state is shown.
  if (!last && drawn_ && now - last_draw_ < REDRAW_EVERY) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The carriage return goes back to the line's start, and the escape code clears what a longer
  // earlier line left behind.
  std::fprintf(out_, "\r%s\x1b[K", progress_bar_line(progress, seconds).c_str());
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace launcher::publish
