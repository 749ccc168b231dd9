/*
 * Flushes both standard streams by hand, because _Exit runs no exit handlers that would.
 */
#include "base/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace launcher {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(FATAL_EXIT_STATUS);
}

}  // namespace launcher
