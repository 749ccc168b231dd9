#pragma once

#include <cstdio>
#include <string_view>

#include "base/mutex.hpp"

namespace launcher::cli {

// Writes whole lines to one stream from any thread; lines never interleave.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void write_line(std::string_view line);

 private:
  Mutex mutex_;
  std::FILE* out_ PT_GUARDED_BY(mutex_);
};

}  // namespace launcher::cli
