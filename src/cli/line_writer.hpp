#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace launcher::cli {

// Writes whole lines to one stream from any thread; lines never interleave.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void write_line(std::string_view line);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace launcher::cli
