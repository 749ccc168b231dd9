#pragma once

#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace launcher::downloader {

// Runs `attempt(n)` for n = 0, 1, … one right after the other, until one succeeds or `count`
// have failed. Returns the successful attempt's result, or the last attempt's error: earlier
// errors are forgotten.
//
// After each failed attempt `worth_going_on()` is asked whether another could succeed; when it
// fails, its error ends the attempts (a full disk stays full however often a file is fetched).
template <class Attempt, class Check>
[[nodiscard]] std::invoke_result_t<Attempt&, int> with_attempts(int count, Attempt attempt,
                                                                Check worth_going_on) {
  std::invoke_result_t<Attempt&, int> last = fail("no attempt was made");
  for (int n = 0; n < count; ++n) {
    last = attempt(n);
    if (last) break;
    if (Status going_on = worth_going_on(); !going_on) return fail(std::move(going_on.error()));
  }
  return last;
}

template <class Attempt>
[[nodiscard]] std::invoke_result_t<Attempt&, int> with_attempts(int count, Attempt attempt) {
  return with_attempts(count, std::move(attempt), [] { return Status{}; });
}

}  // namespace launcher::downloader
