#pragma once

#include <type_traits>

#include "base/result.hpp"

namespace launcher::downloader {

// Runs `attempt(n)` for n = 0, 1, … one right after the other, until one succeeds or `count`
// have failed. Returns the successful attempt's result, or the last attempt's error: earlier
// errors are forgotten.
template <class Attempt>
[[nodiscard]] std::invoke_result_t<Attempt&, int> with_attempts(int count, Attempt attempt) {
  std::invoke_result_t<Attempt&, int> last = fail("no attempt was made");
  for (int n = 0; n < count; ++n) {
    last = attempt(n);
    if (last) break;
  }
  return last;
}

}  // namespace launcher::downloader
