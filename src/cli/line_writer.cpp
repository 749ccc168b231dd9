/*
 * Holds one lock across text, newline and flush, so each line goes out whole.
 */
#include "cli/line_writer.hpp"

namespace launcher::cli {

void LineWriter::write_line(std::string_view line) {
  const MutexLock lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace launcher::cli
