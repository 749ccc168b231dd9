#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace launcher::publish {

// How far a publication has got, after each file written.
struct PublishProgress {
  std::size_t files_done = 0;
  std::size_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};
using ProgressSink = std::function<void(const PublishProgress&)>;

}  // namespace launcher::publish
