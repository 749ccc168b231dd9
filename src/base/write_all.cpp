/*
 * Repeats write() on what is left of a span until it is empty, and sends whole lines to standard
 * error through the same loop.
 */
#include "base/write_all.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace launcher {

std::error_code write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // The signal came before any byte was taken, so the same span is tried again.
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  [[maybe_unused]] const auto ignored = write_all(STDERR_FILENO, std::as_bytes(std::span(text)));
}

}  // namespace launcher
